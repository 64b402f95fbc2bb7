#!/usr/bin/env bash
# The app on the desktops people have, each in a throwaway HOME, session bus and network
# namespace, and prints one table row per desktop. Not in CI: it installs the desktops it needs
# (root) and takes minutes.
#
#   test_desktops.sh PATH/TO/tavelune PATH/TO/x_close_request [DESKTOP...]
#
# Desktops: gnome (43, headless on Wayland, no tray), gnome-appindicator (the same with the
# AppIndicator extension), gnome-xwayland (that, with the app on the shell's Xwayland), sway
# (headless, waybar's tray), lxqt, mate, xfce (each panel under Xvfb), plasma (5.27: kwin_x11,
# kded5 and plasmashell under Xvfb at 1366x768), plasma-wayland (kwin_wayland headless at
# 1280x800 with kded5 and plasmashell, the app native on Wayland). Columns: starts (a window
# titled Tavelune with the menu entry's app id or class), panel drawn (the page's pixels in the
# window), dot (registered with the desktop's watcher / drawn on screen), --autostart (what a login
# start leaves on screen), clicks on the dot (what a real left and right click bring up, on the
# X11 panels), close and reopen, quit (through the tray menu, or the desktop's Quit without a
# tray), criticals (GTK criticals and warnings on the app's stderr), brought forward (on GNOME,
# each way the window comes back: the start, a second launch, app.show-window and the tray menu;
# "focused" when every one left it focused and none made mutter log a focus request with
# timestamp 0, else the ways that fell short), fits (the window with its title bar within the
# screen, where a window manager draws one), host gone (on Plasma: an --autostart start with
# kded5's watcher and no plasmashell, and plasmashell killed while the window is hidden; each
# must bring the window up after the grace). Everything runs as uid 65534: sway refuses root.
set -u

APP=$(readlink -f "$1")
XCLOSE=$(readlink -f "$2")
shift 2
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DESKTOPS=("$@")
[ ${#DESKTOPS[@]} -gt 0 ] || DESKTOPS=(gnome gnome-appindicator gnome-xwayland sway lxqt mate xfce
  plasma plasma-wayland)
GRACE=30  # the app's kHostGrace

if [ -z "${TVL_DESKTOP_INNER:-}" ]; then
  need=(sway waybar grim gnome-shell gnome-shell-extension-appindicator xwayland lxqt-panel
    mate-panel xfce4-panel xvfb xdotool x11-utils imagemagick jq plasma-workspace plasma-desktop
    kwin-x11 kwin-wayland qtwayland5 python3-gi)
  missing=()
  for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    [ "$(id -u)" -eq 0 ] || { echo "needs root to install: ${missing[*]}"; exit 1; }
    echo "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
      --no-install-recommends "${missing[@]}" ||
      exit 1
  fi
  [ "$(id -u)" -eq 0 ] || { echo "run as root (the desktops run as uid 65534)"; exit 1; }
  # Xvfb as uid 65534 cannot make the X socket folder, and refuses one that root does not own.
  mkdir -p /tmp/.X11-unix && chown root:root /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  printf '%-19s | %-6s | %-11s | %-22s | %-20s | %-26s | %-24s | %-14s | %-9s | %-14s | %-16s | %s\n' \
    desktop starts "panel drawn" dot --autostart "clicks on the dot" "close and reopen" quit \
    criticals "brought forward" fits "host gone"
  printf -- '-%.0s' $(seq 240); echo
  for d in "${DESKTOPS[@]}"; do
    T=$(mktemp -d /tmp/tavelune-desktop-XXXXXX)
    chmod 755 "$T"
    chown 65534:65534 "$T"
    # No systemd-logind in a throwaway session: an empty /run/systemd (a mount namespace of its
    # own) makes GNOME Shell use its stand-in login manager instead of failing at start.
    unshare -nm sh -c 'ip link set lo up; mount -t tmpfs tmpfs /run/systemd; exec "$@"' sh \
      setpriv --reuid=65534 --regid=65534 --clear-groups \
      env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$T/home" TVL_DESKTOP_INNER=1 \
      dbus-run-session -- bash "$0" "$APP" "$XCLOSE" "$d" "$T" >"$T.out" 2>&1
    grep -E "^$d +\|" "$T.out" || echo "$d | no result (see $T.out)"
    [ -n "${TVL_DESKTOPS_KEEP:-}" ] && echo "  (kept $T, $T.out)" || rm -rf "$T" "$T.out"
  done
  exit 0
fi

D=$1
T=$2
export XDG_RUNTIME_DIR="$T/run" XDG_CONFIG_HOME="$T/home/.config" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CACHE_HOME="$T/home/.cache" NO_AT_BRIDGE=1
mkdir -p "$HOME/.tavelune" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# Services the bus starts (dconf, panel applets) must see the same folders as the desktop: a
# dconf-service writing elsewhere leaves MATE's panel reading an empty layout ("The panel
# encountered a problem while loading", no applets).
dbus-update-activation-environment XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
  >/dev/null 2>&1
echo '{"appSettings":{"autostart":false}}' >"$HOME/.tavelune/config.json"
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null' EXIT
wait_for() {  # seconds command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.3; done
}
. "$ROOT/tests/support/tray_panel.sh"
. "$ROOT/tests/support/tray_menu.sh"

# --- the desktop: session start, window list, close, screenshot -------------------------------
KIND=x11
SCREEN_W=1280 SCREEN_H=800
PANEL_AREA=1280x40+0+0  # where the dot's panel is: along the top, but for Plasma's
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 ${SCREEN_W}x${SCREEN_H}x24 -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  PIDS+=($!)
  wait_for 30 test -s "$T/display" || return 1
  export DISPLAY=":$(cat "$T/display")"
  wait_for 30 xwininfo -root >/dev/null 2>&1 || return 1
  dbus-update-activation-environment DISPLAY >/dev/null 2>&1  # applets the bus starts
}
# kded5 (the StatusNotifierWatcher) and plasmashell (the host; its default layout: a panel along
# the bottom with the system tray), as a Plasma session starts them beside its window manager.
plasma_session() {
  kded5 >"$T/kded.log" 2>&1 & PIDS+=($!)
  # Its watcher module, as a session's start (or the tray applet) loads it: from then on it says
  # a host is registered, with or without plasmashell.
  wait_for 30 bus_has org.kde.kded5
  gdbus call --session --dest org.kde.kded5 --object-path /kded \
    --method org.kde.kded5.loadModule statusnotifierwatcher >/dev/null 2>&1
  wait_for 30 bus_has org.kde.StatusNotifierWatcher
  plasmashell --no-respawn >>"$T/plasmashell.log" 2>&1 &
  PLASMA_PID=$!
  PIDS+=($PLASMA_PID)
  wait_for 120 bash -c 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames | grep -q org.kde.StatusNotifierHost-'
}
case "$D" in
  gnome | gnome-appindicator | gnome-xwayland)
    KIND=gnome
    ext='[]'
    [ "$D" != gnome ] && ext="['ubuntu-appindicators@ubuntu.com']"
    # A system bus of our own with nobody on it (UPower, logind): the shell copes, a missing
    # bus it does not.
    dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="unix:path=$T/system_bus" \
      --nofork >"$T/system-bus.log" 2>&1 &
    PIDS+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/system_bus"
    wait_for 10 test -S "$T/system_bus"
    gsettings set org.gnome.shell enabled-extensions "$ext"
    gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
    gnome-shell --headless --wayland --virtual-monitor 1280x800 --unsafe-mode >"$T/shell.log" 2>&1 &
    PIDS+=($!)
    wait_for 60 bash -c 'ls "$0"/wayland-? >/dev/null 2>&1' "$XDG_RUNTIME_DIR"
    export WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-? | head -1)
    shell_eval() {
      gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" 2>/dev/null | sed -n "s/^(true, '\(.*\)')$/\1/p"
    }
    wait_for 60 bash -c '[ -n "$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval 1 2>/dev/null | grep true)" ]'
    sleep 5  # the shell's start-up animation and extensions
    # The shell starts in its overview, which holds all input: mutter then ignores X11 clients'
    # requests for focus. A user's first action leaves it.
    shell_eval 'Main.overview.hide()' >/dev/null
    overview_closed() { [ "$(shell_eval Main.overview.visible)" = false ]; }
    wait_for 10 overview_closed
    if [ "$D" = gnome-xwayland ]; then
      # The app as an X11 client of the shell's Xwayland, with the display and cookie mutter made.
      DISPLAY=$(shell_eval 'imports.gi.GLib.getenv("DISPLAY")' | tr -d '"')
      XAUTHORITY=$(shell_eval 'imports.gi.GLib.getenv("XAUTHORITY")' | tr -d '"')
      export DISPLAY XAUTHORITY GDK_BACKEND=x11
      # Xwayland starts on the first client.
      [ -n "$DISPLAY" ] && wait_for 30 xwininfo -root >/dev/null 2>&1 ||
        { echo "$D | the shell's Xwayland did not start"; exit 1; }
    fi
    WINS='global.get_window_actors().map(a => a.meta_window).filter(w => w.get_wm_class() === "ink.tavelune.app")'
    windows() {  # "title|width|height|x|y" per mapped window of ours
      shell_eval "$WINS.map(w => { const r = w.get_frame_rect(); return [w.get_title(), r.width, r.height, r.x, r.y].join(\"|\"); }).join(\";\")" |
        tr ';' '\n' | sed 's/^"//; s/"$//' | grep -v '^$'
    }
    close_titled() { shell_eval "$WINS.filter(w => (w.get_title() || \"\") === \"$1\").forEach(w => w.delete(global.get_current_time()))" >/dev/null; }
    screenshot() {
      gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
        --method org.gnome.Shell.Screenshot.Screenshot false false "$1" >/dev/null 2>&1
    }
    ;;
  plasma-wayland)
    KIND=kwin
    # A copy of kwin_wayland without its file capability (cap_sys_resource), which a container's
    # bounding set refuses ("Operation not permitted").
    cp /usr/bin/kwin_wayland "$T/kwin_wayland"
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 QT_QPA_PLATFORM=wayland
    export QT_QUICK_BACKEND=software XDG_SESSION_TYPE=wayland
    KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "$T/kwin_wayland" --virtual --width 1280 --height 800 \
      --no-lockscreen --no-global-shortcuts >"$T/kwin.log" 2>&1 &
    PIDS+=($!)
    wait_for 60 bash -c 'ls "$0"/wayland-? >/dev/null 2>&1' "$XDG_RUNTIME_DIR" ||
      { echo "$D | kwin_wayland did not start"; exit 1; }
    export WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-? | head -1)
    dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP KDE_FULL_SESSION \
      KDE_SESSION_VERSION QT_QPA_PLATFORM QT_QUICK_BACKEND XDG_SESSION_TYPE >/dev/null 2>&1
    plasma_session
    PANEL_AREA=1280x48+0+752
    windows() { python3 "$HERE/kwin_probe.py" windows 2>>"$T/probe.log" | grep -v '^$'; }
    close_titled() { python3 "$HERE/kwin_probe.py" close "$1" 2>>"$T/probe.log"; }
    screenshot() { python3 "$HERE/kwin_probe.py" screenshot "$1" 2>>"$T/probe.log"; }
    ;;
  sway)
    KIND=sway
    printf 'output HEADLESS-1 resolution 1280x800 position 0 0\nxwayland disable\n' >"$T/sway.conf"
    echo 'for_window [app_id="ink.tavelune.app"] floating enable' >>"$T/sway.conf"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$T/sway.conf" >"$T/sway.log" 2>&1 &
    PIDS+=($!)
    wait_for 30 bash -c 'ls "$0"/sway-ipc.*.sock >/dev/null 2>&1' "$XDG_RUNTIME_DIR"
    export SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
    export WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-? | head -1)
    dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK >/dev/null 2>&1
    mkdir -p "$XDG_CONFIG_HOME/waybar"
    echo '{"position":"top","height":30,"modules-right":["tray"],"tray":{"icon-size":22}}' >"$XDG_CONFIG_HOME/waybar/config"
    echo 'window#waybar { background: #ffffff; }' >"$XDG_CONFIG_HOME/waybar/style.css"
    waybar >"$T/waybar.log" 2>&1 &
    PIDS+=($!)
    windows() {
      swaymsg -t get_tree 2>/dev/null | jq -r '.. | objects | select(.app_id? == "ink.tavelune.app") |
        "\(.name)|\(.rect.width)|\(.rect.height)|\(.rect.x)|\(.rect.y)"'
    }
    close_titled() { swaymsg "[app_id=\"ink.tavelune.app\" title=\"^$1\$\"] kill" >/dev/null 2>&1; }
    screenshot() { grim "$1" 2>/dev/null; }
    ;;
  lxqt | mate | xfce | plasma)
    # The common laptop screen, where the window's 760 px and a title bar did not fit.
    [ "$D" = plasma ] && SCREEN_W=1366 SCREEN_H=768 PANEL_AREA=1366x48+0+720
    start_xvfb || { echo "$D | Xvfb did not start"; exit 1; }
    case "$D" in
      plasma)
        export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
        export QT_QUICK_BACKEND=software KWIN_COMPOSE=N
        dbus-update-activation-environment XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION \
          QT_QUICK_BACKEND >/dev/null 2>&1
        kwin_x11 >"$T/kwin.log" 2>&1 & PIDS+=($!)
        plasma_session ;;
      lxqt)
        # Debian ships no default panel layout without the full LXQt session: one panel along
        # the top with its StatusNotifier tray.
        mkdir -p "$XDG_CONFIG_HOME/lxqt"
        printf '[General]\n__userfile__=true\n\n[panel1]\nplugins=statusnotifier\nposition=Top\n\n[statusnotifier]\ntype=statusnotifier\n' \
          >"$XDG_CONFIG_HOME/lxqt/panel.conf"
        lxqt-panel >"$T/panel.log" 2>&1 & PIDS+=($!) ;;
      mate) mate-panel >"$T/panel.log" 2>&1 & PIDS+=($!) ;;
      xfce) panel_start ;;
    esac
    windows() {
      local w
      for w in $(xdotool search --onlyvisible --classname '^ink\.tavelune\.app$' 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | awk -v name="$(xdotool getwindowname "$w" 2>/dev/null)" -v class="$(xprop -id "$w" WM_CLASS 2>/dev/null)" '
          /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {wd=$NF} /Height:/ {h=$NF}
          END {if (class ~ /"ink.tavelune.app", "ink.tavelune.app"/) print name "|" wd "|" h "|" x "|" y}'
      done
    }
    close_titled() {
      local w
      for w in $(xdotool search --onlyvisible --classname '^ink\.tavelune\.app$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && "$XCLOSE" "$w"
      done
    }
    screenshot() { import -window root "$1" 2>/dev/null; }
    ;;
  *) echo "$D | unknown desktop"; exit 1 ;;
esac

main_window() { windows | grep '^Tavelune|' | head -1; }
has_window() { [ -n "$(main_window)" ]; }
no_window() { [ -z "$(windows)" ]; }
has_notice() { windows | grep -q '^|'; }
dot_pixels() {  # pixels on screen in one of the dot's colours (the panel's status picks which)
  local rgb n total=0
  screenshot "$T/screen.png" || { echo 0; return; }
  for rgb in 10,138,95 123,201,111 178,106,0 255,107,74 102,102,102; do
    # Hosts may scale or tint the dot a little (GNOME's extension does): near its colour counts.
    n=$(convert "$T/screen.png" -fuzz 8% -fill black +opaque "rgb($rgb)" -fill white -opaque "rgb($rgb)" \
      -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}
panel_drawn() {
  local w h x y
  IFS='|' read -r _ w h x y <<<"$(main_window)"
  [ -n "${w:-}" ] && screenshot "$T/screen.png" || return 1
  [ "$(convert "$T/screen.png" -crop "${w}x${h}+${x}+${y}" -format '%k' info: 2>/dev/null)" -ge 50 ]
}
dot_centre() {  # "x y" of the dot in the panel (PANEL_AREA) of $T/dot.png
  local rgb at
  for rgb in 10,138,95 123,201,111 178,106,0 255,107,74 102,102,102; do
    at=$(convert "$T/dot.png" -crop "$PANEL_AREA" +repage -fuzz 8% -fill black +opaque "rgb($rgb)" \
      -fill white -opaque "rgb($rgb)" txt:- 2>/dev/null |
      awk -F'[,: ]+' -v off="${PANEL_AREA#*+}" 'BEGIN {split(off, o, "+")}
        /#FFFFFF/ {x += $1; y += $2; n++} END {if (n >= 20) printf "%d %d", x / n + o[1], y / n + o[2]}')
    [ -n "$at" ] && { echo "$at"; return 0; }
  done
  return 1
}
click_dot() {  # button -> what a real click on the dot brought up: window, menu or nothing
  local at x y changed
  at=$(dot_centre) || { echo "no dot"; return; }
  read -r x y <<<"$at"
  screenshot "$T/unclicked.png"
  xdotool mousemove "$x" "$y" click "$1"
  sleep 2
  if has_window; then echo window; close_titled Tavelune; wait_for 10 no_window; return; fi
  screenshot "$T/clicked-$1.png"
  # A menu is thousands of pixels; the clock ticking over is a few hundred.
  changed=$(compare -metric AE "$T/unclicked.png" "$T/clicked-$1.png" null: 2>&1)
  [ "${changed%%.*}" -ge 3000 ] 2>/dev/null && echo menu || echo nothing
  xdotool key Escape
  sleep 1
}
dot_registered() { panel_items 2>/dev/null | grep -qE 'org\.kde\.StatusNotifierItem-[0-9]+-1'; }
fits() {  # the main window with what the window manager adds, within the screen
  local w h x y id ext top=0 bottom=0
  IFS='|' read -r _ w h x y <<<"$(main_window)"
  [ -n "${h:-}" ] || { echo "-"; return; }
  if [ "$KIND" = x11 ]; then
    for id in $(xdotool search --onlyvisible --classname '^ink\.tavelune\.app$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Tavelune ] || continue
      ext=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -oE '[0-9]+, [0-9]+, [0-9]+, [0-9]+')
      [ -n "$ext" ] && IFS=', ' read -r _ _ top bottom <<<"$ext"
    done
  elif [ "$KIND" = sway ]; then  # sway draws the title bar above the window's rect
    top=$(swaymsg -t get_tree 2>/dev/null | jq -r '.. | objects |
      select(.app_id? == "ink.tavelune.app" and .name == "Tavelune") | .deco_rect.height' | head -1)
  fi
  local from=$((y - top)) to=$((y + h + bottom))
  if [ "$from" -ge 0 ] && [ "$to" -le "$SCREEN_H" ]; then echo "yes (${w}x${h}, $from..$to)"
  else echo "no: $from..$to of $SCREEN_H"; fi
}
APP_PID=
start_app() {
  rm -f "$T/app.status"
  ("$APP" "$@" >>"$T/app.log" 2>&1; echo $? >"$T/app.status") &
  sleep 0.5
  APP_PID=$(pgrep -n -f "^$APP" 2>/dev/null)
}
alive() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }
stop_app() { alive && kill "$APP_PID"; wait_for 10 test -s "$T/app.status"; APP_PID=; }

sleep 3  # the desktop's panel settles
BASE=$(dot_pixels)

# --autostart: the login start.
T0=$SECONDS
start_app --autostart
wait_for 20 dot_registered && REG=yes || REG=no
sleep 4
DOTPX=$(($(dot_pixels) - BASE))
cp "$T/screen.png" "$T/dot.png" 2>/dev/null  # kept with TVL_DESKTOPS_KEEP
if [ "$REG" = yes ] && [ "$DOTPX" -ge 20 ]; then DOT="drawn (${DOTPX} px)"
elif [ "$REG" = yes ]; then DOT="registered, not drawn"
else DOT="none"; fi
if has_window; then AUTO="window at $((SECONDS - T0)) s"
elif [ "$REG" = yes ]; then
  wait_for $((GRACE + 8 - (SECONDS - T0))) has_window && AUTO="window at $((SECONDS - T0)) s" || AUTO="dot only, no window"
else
  wait_for $((GRACE + 10 - (SECONDS - T0))) has_window && AUTO="window at $((SECONDS - T0)) s" || AUTO="nothing on screen"
fi
# Real clicks on the drawn dot where the pointer can be driven (the X11 panels).
CLICKS="-"
if [ "$KIND" = x11 ] && [ "$DOTPX" -ge 20 ]; then
  no_window || { close_titled Tavelune; wait_for 10 no_window; }
  CLICKS="left: $(click_dot 1), right: $(click_dot 3)"
fi
stop_app

# Each way of bringing the window forward, on GNOME: it must come forward with the focus, and
# mutter names every X11 client that asks for focus with a timestamp of 0.
SHORT=()  # the ways that fell short
ZERO_SEEN=0
came_forward() {  # way
  local n
  [ "$KIND" = gnome ] || return 0
  n=$(grep -c 'Buggy client sent a _NET_ACTIVE_WINDOW message with a timestamp of 0' \
    "$T/shell.log" 2>/dev/null)
  [ "${n:-0}" -gt "$ZERO_SEEN" ] && SHORT+=("$1: time 0")
  ZERO_SEEN=${n:-0}
  wait_for 5 focused || SHORT+=("$1: not focused")
}
focused() { [ "$(shell_eval 'global.display.focus_window?.get_wm_class()')" = '"ink.tavelune.app"' ]; }
reopen_by() {  # way command...: hide the window, then the command must bring it back
  local way=$1; shift
  close_titled Tavelune
  wait_for 10 no_window || return 1
  "$@" >/dev/null 2>&1
  wait_for 15 has_window || return 1
  came_forward "$way"
}

# An ordinary start, a close and a launch again.
start_app
wait_for 30 has_window && STARTS=yes || STARTS=no
came_forward start
sleep 1  # the window manager places it
FITS=$(fits)
wait_for 30 panel_drawn && DRAWN=yes || DRAWN=no
close_titled Tavelune
if wait_for 5 has_notice; then
  CLOSE="notice, "
  close_titled ""
else
  CLOSE=""
fi
if wait_for 20 no_window && alive; then
  "$APP" >>"$T/app.log" 2>&1
  wait_for 15 has_window && CLOSE="${CLOSE}hid, reopened" || CLOSE="${CLOSE}hid, no reopen"
  came_forward "second launch"
else
  CLOSE="${CLOSE}did not hide"
fi
FORWARD="-"
if [ "$KIND" = gnome ]; then
  # The other ways back: the desktop's show action, and the tray menu where there is a dot.
  reopen_by app.show-window gdbus call --session --dest ink.tavelune.app \
    --object-path /ink/tavelune/app --method org.gtk.Actions.Activate show-window '[]' '{}' ||
    SHORT+=("app.show-window: no window")
  if dot_registered; then
    reopen_by "tray menu" menu_click "打开主面板" || SHORT+=("tray menu: no window")
  elif [ "$REG" = yes ]; then
    SHORT+=("tray menu: the dot is gone")
  fi
  FORWARD=focused
  ((${#SHORT[@]})) && FORWARD=$(printf '%s, ' "${SHORT[@]}") && FORWARD=${FORWARD%, }
fi

# Quit: the tray menu where there is one, else the desktop's Quit (GNOME calls app.quit).
if dot_registered && menu_click "退出" >/dev/null 2>&1; then HOW="tray menu"
else
  gdbus call --session --dest ink.tavelune.app --object-path /ink/tavelune/app \
    --method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1
  HOW="app.quit"
fi
if wait_for 10 test -s "$T/app.status"; then QUIT="$HOW, status $(cat "$T/app.status")"
else QUIT="$HOW: still running"; stop_app; fi

# Plasma's watcher (kded5) says a host is there whether plasmashell runs or not: the window must
# come up when plasmashell dies behind a hidden window, and at a login start without it.
GONE="-"
if [ "$D" = plasma ] || [ "$D" = plasma-wayland ]; then
  start_app
  wait_for 30 has_window && wait_for 20 dot_registered
  sleep 3
  close_titled Tavelune
  if wait_for 10 no_window; then
    T0=$SECONDS
    kill -KILL "$PLASMA_PID"
    wait_for $((GRACE + 15)) has_window && GONE="crash: window at $((SECONDS - T0)) s" ||
      GONE="crash: nothing"
  else
    GONE="crash: not hidden (notice: the dot was not seen)"
  fi
  stop_app
  T0=$SECONDS
  start_app --autostart
  wait_for $((GRACE + 15)) has_window && GONE="$GONE, no shell: window at $((SECONDS - T0)) s" ||
    GONE="$GONE, no shell: nothing"
  stop_app
fi

CRIT=$(grep -cE 'CRITICAL|Gtk-WARNING' "$T/app.log")
printf '%-19s | %-6s | %-11s | %-22s | %-20s | %-26s | %-24s | %-14s | %-9s | %-14s | %-16s | %s\n' \
  "$D" "$STARTS" "$DRAWN" "$DOT" "$AUTO" "$CLICKS" "$CLOSE" "$QUIT" "$CRIT" "$FORWARD" "$FITS" "$GONE"
