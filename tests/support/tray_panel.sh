# Sourced by scripts that need a real tray host: Xfce's panel (4.18) with its tray plugin alone,
# which hosts StatusNotifier items, on the script's session bus and display. Needs $T and the
# XDG folders of a temp HOME.
#
#   panel_start        starts the panel (and, once, its settings daemon); PANEL_PID
#   panel_start_after N  the same, the panel N seconds later
#   panel_stop         ends the panel and waits until its watcher has left the bus
#   panel_end          panel_stop, then the settings daemon
#   panel_has_host     the watcher says a host is registered
#   panel_items        the watcher's RegisteredStatusNotifierItems, one a line

PANEL_XFCONFD=$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -1)
PANEL_PID=
PANEL_XFCONFD_PID=
SNI_WATCHER=org.kde.StatusNotifierWatcher

bus_has() {  # name
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
watcher_prop() {  # property
  gdbus call --session --dest $SNI_WATCHER --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get $SNI_WATCHER "$1" 2>/dev/null
}
panel_has_host() { watcher_prop IsStatusNotifierHostRegistered | grep -q true; }
panel_items() { watcher_prop RegisteredStatusNotifierItems | grep -oP "'\K[^',]+(?=')"; }

# One panel along the top, holding only the tray.
panel_config() {
  local dir="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$dir"
  cat >"$dir/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
}

panel_start() { panel_start_after 0; }

panel_start_after() {  # seconds: returns at once, the panel starts that much later
  # The settings daemon of our own: one the bus starts on demand would read the bus's HOME.
  if [ -z "$PANEL_XFCONFD_PID" ]; then
    panel_config
    "$PANEL_XFCONFD" >>"$T/xfconfd.log" 2>&1 &
    PANEL_XFCONFD_PID=$!
    for _ in $(seq 200); do bus_has org.xfce.Xfconf && break; sleep 0.05; done
  fi
  # No window manager here; a session has one.
  (sleep "$1"; exec xfce4-panel --disable-wm-check >>"$T/panel.log" 2>&1) &
  PANEL_PID=$!
}

panel_stop() {
  [ -n "$PANEL_PID" ] || return 0
  kill "$PANEL_PID" 2>/dev/null
  wait "$PANEL_PID" 2>/dev/null
  PANEL_PID=
  for _ in $(seq 100); do bus_has $SNI_WATCHER || return 0; sleep 0.1; done
  return 1
}

panel_end() {
  panel_stop
  [ -n "$PANEL_XFCONFD_PID" ] && { kill "$PANEL_XFCONFD_PID" 2>/dev/null; wait "$PANEL_XFCONFD_PID" 2>/dev/null; }
  PANEL_XFCONFD_PID=
}
