// What an app under test may leave running once it has exited: the manager runs it started
// (they stay in its process group and carry on without it), and consoles those runs launched
// (detached, so in groups of their own).
import { readdirSync, readFileSync } from "node:fs";

const CONSOLE_MARKER = "--tavelune-console";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function procPids() {
  return readdirSync("/proc").filter((n) => /^\d+$/.test(n)).map(Number);
}

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, "utf8");
  } catch {
    return null; // gone meanwhile
  }
}

// Live members of a process group; zombies are left to whoever reaps them.
function groupMembers(pgid) {
  return procPids().filter((pid) => {
    const stat = readProc(pid, "stat");
    if (stat === null) return false;
    // Fields after the command name (which may hold spaces): state, ppid, pgrp, …
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(pgrp) === pgid && state !== "Z";
  });
}

/**
 * Waits until nothing of process group `pgid` runs any more (a console start may take half a
 * minute to answer); what still runs after `ms` is killed. Answers the pids it had to kill.
 */
export async function waitForGroup(pgid, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (groupMembers(pgid).length === 0) return [];
    await sleep(100);
  }
  const left = groupMembers(pgid);
  try {
    process.kill(-pgid, "SIGKILL");
  } catch {}
  return left;
}

/** Consoles whose HOME is `home` (as their manager launched them), ended with their groups. */
export function endConsolesOf(home) {
  const found = procPids().filter((pid) => {
    const cmdline = readProc(pid, "cmdline");
    if (cmdline === null || !cmdline.split("\0").includes(CONSOLE_MARKER)) return false;
    return (readProc(pid, "environ") ?? "").split("\0").includes(`HOME=${home}`);
  });
  for (const pid of found) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
  }
  return found;
}
