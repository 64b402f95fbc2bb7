# Sourced by scripts that drive the real app's tray: the indicator's menu on the session bus.

# The indicator's menu on the bus (com.canonical.dbusmenu), clicked like a panel would.
MENU_PATH=/StatusNotifierItem/Menu
menu_owner() {
  local name
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':1\.[0-9]*'" | tr -d "'"); do
    if gdbus introspect --session --dest "$name" --object-path "$MENU_PATH" 2>/dev/null |
      grep -q com.canonical.dbusmenu; then echo "$name"; return 0; fi
  done
  return 1
}
menu_click() {  # label
  local owner layout id
  owner=$(menu_owner) || { echo "     no dbusmenu on the bus"; return 1; }
  layout=$(gdbus call --session --dest "$owner" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  id=$(printf '%s' "$layout" | grep -oP "\(\K[0-9]+(?=, \{[^{}]*'label': <'\Q$1\E'>)" | head -1)
  [ -n "$id" ] || { echo "     no menu item '$1' in: $layout"; return 1; }
  # No answer is expected from a choice that ends the app.
  gdbus call --session --timeout 3 --dest "$owner" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null 2>&1
  return 0
}
menu_item() {  # label -> the item's property dictionary
  local owner
  owner=$(menu_owner) || return 1
  gdbus call --session --dest "$owner" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' |
    grep -oP "\{[^{}]*'label': <'\Q$1\E'>[^{}]*\}" | head -1
}
