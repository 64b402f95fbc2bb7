#pragma once
// One instance per session bus: registering the application, which makes this process either the
// running instance or a launcher that hands over to it.
#include <gio/gio.h>

namespace tvl::gtk {

// Registers `application`. A launch while the previous instance is still exiting finds its name
// on the bus but nobody left to answer; once it is gone this launch registers as the running
// instance instead of failing. Returns false (with *error set) on any other failure.
bool register_single_instance(GApplication* application, GError** error);

// Before registering: an instance on the bus that runs an earlier file of this program (replaced
// by an upgrade) is ended, so this launch or quit request reaches the program now installed
// rather than old code. Any other instance is left to take the launch as usual.
void end_replaced_instance(GDBusConnection* bus, const char* app_id);

}  // namespace tvl::gtk
