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
`;

async function installAs(ctx, prepare) {
  const work = ctx.tmpdir();
  const res = join(ctx.otherHome, "res");
  // The attacker lays out its own resources folder.
  const made = await ctx.asOther("sh", ["-c", `rm -rf "${res}" && mkdir -p "${res}/daemon" && ${prepare(`${res}/daemon/tavelune-daemon.mjs`)}`]);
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

      const linked = await installAs(ctx, (p) => `ln -s "${secret}" "${p}"`);
      assert.match(linked, /^status [1-9]/m, linked);
      assert.match(linked, /the daemon program is a symbolic link, refused/);
      assert.doesNotMatch(linked, /^read: /m, "nothing was installed");
      assert.doesNotMatch(linked, /ROOT-ONLY-SECRET/);

      // A link one folder up (the caller owns every folder on the path) is read with the caller's
      // rights, so root's folder stays closed.
      const parent = await installAs(ctx, (p) => `rmdir "$(dirname "${p}")" && ln -s "${victim}/private" "$(dirname "${p}")"`);
      assert.match(parent, /^status [1-9]/m, parent);
      assert.match(parent, /cannot read the daemon program as nobody/);
      assert.doesNotMatch(parent, /^read: /m, "nothing was installed");
      assert.doesNotMatch(parent, /ROOT-ONLY-SECRET/);

      // The legitimate path still installs: the caller's own regular file.
      const plain = await installAs(ctx, (p) => `echo 'console.log("daemon")' >"${p}"`);
      assert.match(plain, /^status 0$/m, plain);
      assert.match(plain, /^read: console\.log\("daemon"\)$/m);
    },
  },
];
