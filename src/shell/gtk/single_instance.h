#pragma once
// One instance per session bus: registering the application, which makes this process either the
// running instance or a launcher that hands over to it.
#include <gio/gio.h>

namespace tvl::gtk {

// Registers `application`. A launch while the previous instance is still exiting finds its name
// on the bus but nobody left to answer; once it is gone this launch registers as the running
// instance instead of failing. Returns false (with *error set) on any other failure.
bool register_single_instance(GApplication* application, GError** error);

}  // namespace tvl::gtk
