// The daemon installer runs as root on a resources path its caller chooses.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Runs the installer as root for the other user (as pkexec would, PKEXEC_UID) in a private mount
// namespace with throwaway system folders, then lets the other user try to read what it
// installed. Prints "status N", the installer's stderr, and "read: …" lines.
const INSIDE = String.raw`
set -u
script=$1 res=$2 home=$3 other=$4 work=$5
mount -t tmpfs none /etc/systemd/system && mount -t tmpfs none /usr/local/lib &&
  mount -t tmpfs none /usr/local/sbin || exit 90
sed "s#^\([^:]*:[^:]*:$other:[^:]*:[^:]*:\)[^:]*#\1$home#" /etc/passwd >"$work/passwd" &&
  mount --bind "$work/passwd" /etc/passwd || exit 91
printf '#!/bin/sh\nexit 0\n' >/usr/local/sbin/systemctl && chmod 755 /usr/local/sbin/systemctl
TAVELUNE_SYSTEMD_RUN_DIR=$work PKEXEC_UID=$other /bin/bash "$script" "$res" >/dev/null 2>"$work/err"
echo "status $?"
cat "$work/err"
for f in /usr/local/lib/tavelune/tavelune-daemon.mjs /usr/local/lib/tavelune/.tavelune-daemon.*; do
  [ -e "$f" ] || continue
  echo "read: $(setpriv --reuid="$other" --regid="$other" --clear-groups -- cat "$f" 2>&1)"
done
sed 's/^/unit: /' /etc/systemd/system/tavelune-daemon.service 2>/dev/null || true
`;

// The attacker lays out its own resources folder (prepare makes the program), or root lays out
// one as an install does (asRoot).
async function installAs(ctx, prepare, { asRoot = false } = {}) {
  const work = ctx.tmpdir();
  const res = join(asRoot ? ctx.tmpdir() : ctx.otherHome, "res");
  const layout = `rm -rf "${res}" && mkdir -p "${res}/daemon" && ${prepare(`${res}/daemon/tavelune-daemon.mjs`)}`;
  const made = asRoot ? await ctx.run("sh", ["-c", layout]) : await ctx.asOther("sh", ["-c", layout]);
  assert.equal(made.code, 0, made.stderr);
  const r = await ctx.run("unshare", ["-m", "--propagation", "private", "bash", "-c", INSIDE, "inside",
    join(ctx.root, "resources/install-daemon.sh"), res, ctx.otherHome, String(ctx.otherUid), work]);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout;
}

export default [
  {
    finding: "installer: a daemon program linked to a root-only file was installed world-readable",
    fix: "the program is read by the caller, opened without following links, regular files only",
    async attack(ctx) {
      const victim = ctx.newHome();
      mkdirSync(join(victim, "private"), { mode: 0o700 });
      const secret = join(victim, "private/tavelune-daemon.mjs");
      writeFileSync(secret, "ROOT-ONLY-SECRET\n", { mode: 0o644 }); // readable, but in root's 0700 folder

      // The caller's own folder is refused before anything is read (the reader's own refusals, run
      // on trees root laid out, are in tests/installer/install_script_namespace_test.sh).
      const linked = await installAs(ctx, (p) => `ln -s "${secret}" "${p}"`);
      assert.match(linked, /^status [1-9]/m, linked);
      assert.match(linked, /is not root's alone, refused/);
      assert.doesNotMatch(linked, /^read: /m, "nothing was installed");
      assert.doesNotMatch(linked, /ROOT-ONLY-SECRET/);

      const parent = await installAs(ctx, (p) => `rmdir "$(dirname "${p}")" && ln -s "${victim}/private" "$(dirname "${p}")"`);
      assert.match(parent, /^status [1-9]/m, parent);
      assert.match(parent, /is not root's alone, refused/);
      assert.doesNotMatch(parent, /^read: /m, "nothing was installed");
      assert.doesNotMatch(parent, /ROOT-ONLY-SECRET/);

      // The legitimate path still installs: an installed tree, root's alone.
      const plain = await installAs(ctx, (p) => `echo 'console.log("daemon")' >"${p}"`, { asRoot: true });
      assert.match(plain, /^status 0$/m, plain);
      assert.match(plain, /^read: console\.log\("daemon"\)$/m);
    },
  },
  {
    finding: "installer: any resources folder its caller named became a service with CAP_NET_ADMIN, behind a prompt that does not say which program",
    fix: "only a tree owned by root and writable by nobody else (an installed package's) is installed",
    async attack(ctx) {
      // The other user's own daemon program, a plain file in its own folder.
      const own = await installAs(ctx, (p) => `echo 'console.log("ATTACKER-DAEMON")' >"${p}"`);
      assert.match(own, /^status [1-9]/m, own);
      assert.match(own, /is not root's alone, refused/);
      assert.doesNotMatch(own, /ATTACKER-DAEMON|^unit: /m, "nothing was installed");
      // A root-owned tree with one folder the other user may write in is no better.
      const writable = await installAs(ctx, (p) => `echo 'console.log("daemon")' >"${p}" && chmod 777 "$(dirname "${p}")"`, { asRoot: true });
      assert.match(writable, /^status [1-9]/m, writable);
      assert.match(writable, /daemon is not root's alone, refused/);
      assert.doesNotMatch(writable, /^read: |^unit: /m, "nothing was installed");
    },
  },
  {
    finding: "installer: a link at ~/.tavelune was bound into the service by systemd as root (BindPaths), at install and at every restart",
    fix: "the installer refuses a link there, and the unit checks it before every start",
    async attack(ctx) {
      const daemon = (p) => `echo 'console.log("daemon")' >"${p}"`;
      const state = join(ctx.otherHome, ".tavelune");
      const elsewhere = join(ctx.otherHome, "elsewhere");
      // At install: a link to a folder of the other user's own (its chmod succeeds).
      const made = await ctx.asOther("sh", ["-c", `rm -rf "${state}" && mkdir -p "${elsewhere}" && ln -s "${elsewhere}" "${state}"`]);
      assert.equal(made.code, 0, made.stderr);
      const linked = await installAs(ctx, daemon, { asRoot: true });
      assert.match(linked, /^status [1-9]/m, linked);
      assert.match(linked, /\.tavelune is a symbolic link, refused/);
      assert.doesNotMatch(linked, /^unit: /m, "no unit was written");

      // After install: the folder swapped for a link before a restart. The unit's check, run as
      // systemd runs it (outside the sandbox, $$ read as $), refuses it.
      await ctx.asOther("sh", ["-c", `rm -f "${state}"`]);
      const installed = await installAs(ctx, daemon, { asRoot: true });
      assert.match(installed, /^status 0$/m, installed);
      const pre = /^unit: ExecStartPre=\+(.*)$/m.exec(installed);
      assert.ok(pre, `the unit checks ~/.tavelune before it starts:\n${installed}`);
      const check = () => ctx.run("sh", ["-c", pre[1].replaceAll("$$", "$")]);
      assert.equal((await check()).code, 0, "the real folder passes");
      const swapped = await ctx.asOther("sh", ["-c", `mv "${state}" "${state}.old" && ln -s "${elsewhere}" "${state}"`]);
      assert.equal(swapped.code, 0, swapped.stderr);
      const refused = await check();
      assert.notEqual(refused.code, 0, "a link was let through");
      assert.match(refused.stderr, /is not a folder \(a link is refused\)/);
    },
  },
];
