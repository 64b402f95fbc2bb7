// The peers table on the console page, redrawn by every renderAll.
import { $, setShown, setText } from "../dom";
import { state } from "../state";
import { peersOf } from "../status";
import { peerCells } from "./views";

// Rows and cells are reused and only changed texts rewritten, so the periodic redraw of an
// unchanged table touches nothing.
export function renderPeers(): void {
  const body = $<HTMLTableSectionElement>("peers-body");
  const peers = peersOf(state.daemonStatus);
  while (body.rows.length > peers.length) body.deleteRow(-1);
  peers.forEach((peer, i) => {
    const row = body.rows[i] ?? body.insertRow();
    peerCells(peer).forEach((text, c) => setText(row.cells[c] ?? row.insertCell(), text));
  });
  setShown($("peers-empty"), peers.length === 0);
}
