# Sourced by scripts that run the app in a temp HOME: lists every process carrying that HOME
# (the app, its web processes, consoles it started), except the calling shell.
ours() {
  local d p e v
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] && continue
    { mapfile -d '' e <"$d/environ"; } 2>/dev/null || continue
    for v in "${e[@]}"; do [ "$v" = "HOME=$HOME" ] && { echo "$p"; break; }; done
  done
}
