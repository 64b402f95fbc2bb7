#pragma once
// Owners for the references that g_autoptr cannot hold: class members, and boxed types without a
// cleanup function of their own. Each reference is then released once, on every path.
#include <glib-object.h>

#include <memory>

namespace tvl::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over a reference the caller already holds (a *_new result or an explicit g_object_ref).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tvl::gtk
