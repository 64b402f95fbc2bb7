#pragma once
// The desktop app on GTK 3 + WebKitGTK: one hidden-at-start window with the panel, the tray dot,
// and the bridge between the page and the command table.
namespace tvl::gtk {

// Never returns: the process ends from inside the event loop (or exits on a failed start).
[[noreturn]] void run(int argc, char** argv);

}  // namespace tvl::gtk
