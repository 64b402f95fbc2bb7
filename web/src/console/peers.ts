// The peers table on the console page, redrawn by every renderAll.
import { $, setShown } from "../dom";
import { state } from "../state";
import { peersOf } from "../status";
import { peerCells } from "./views";

interface DrawnRow {
  tr: HTMLTableRowElement;
  cells: string[];
}

// What the table shows now. Rows are reused and only changed cells rewritten, compared here
// rather than read back from the DOM, so the redraw of an unchanged table touches nothing.
let drawn: DrawnRow[] = [];

export function renderPeers(): void {
  const body = $<HTMLTableSectionElement>("peers-body");
  // Rows we did not draw (or lost): start over.
  if (body.rows.length !== drawn.length || body.lastElementChild !== (drawn.at(-1)?.tr ?? null)) {
    body.replaceChildren();
    drawn = [];
  }
  const peers = peersOf(state.daemonStatus);
  while (drawn.length > peers.length) drawn.pop()!.tr.remove();
  peers.forEach((peer, i) => {
    const cells = peerCells(peer);
    const row = drawn[i];
    if (row === undefined) {
      const tr = body.insertRow();
      for (const text of cells) tr.insertCell().textContent = text;
      drawn.push({ tr, cells });
      return;
    }
    cells.forEach((text, c) => {
      if (row.cells[c] !== text) row.tr.cells[c].textContent = text;
    });
    row.cells = cells;
  });
  setShown($("peers-empty"), peers.length === 0);
}
