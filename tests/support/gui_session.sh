# Sourced by scripts that run the real app under Xvfb: a private loopback (the daemon's address
# is fixed) and session bus, a temp HOME with XDG folders, and a display of our own.
#
#   gui_session_enter "$0" "$@"   # re-executes the script inside the private session (once)
#   gui_session_home PREFIX       # T, HOME, XDG_* under a new temp folder; login agent off
#   gui_session_display [WxH]     # starts Xvfb (1280x1024), exports DISPLAY, records XVFB_PID

gui_session_enter() {
  [ -n "${TVL_GUI_INNER:-}" ] && return 0
  export TVL_GUI_INNER=1
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up && exec dbus-run-session -- bash "$@"' bash "$@"
  fi
  exec dbus-run-session -- bash "$@"
}

gui_session_home() {
  T=$(mktemp -d "/tmp/$1-XXXXXX")
  export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" XDG_DATA_HOME="$T/home/.local/share"
  export XDG_CONFIG_HOME="$T/home/.config" XDG_CACHE_HOME="$T/home/.cache"
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  # The small stand-in console: nothing to install from the registry.
  export TAVELUNE_CONSOLE=standin
  mkdir -p "$HOME/.tavelune" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
  # Private, as the app makes it: the app refuses to keep console tickets in an open folder.
  chmod 700 "$XDG_RUNTIME_DIR" "$HOME/.tavelune"
  echo '{"appSettings":{"autostart":false}}' >"$HOME/.tavelune/config.json"
}

gui_session_display() {
  # Xvfb picks a free display itself: runs started together never share one.
  local n=
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    n=$(cat "$T/display" 2>/dev/null)
    [ -n "$n" ] && break
    sleep 0.1
  done
  [ -n "$n" ] || return 1
  export DISPLAY=":$n"
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
