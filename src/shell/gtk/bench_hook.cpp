#include "shell/gtk/bench_hook.h"

#ifdef TAVELUNE_BENCH_HOOKS
#include <glib.h>

#include <cstdlib>
#include <fstream>
#endif

namespace tvl::gtk {

#ifdef TAVELUNE_BENCH_HOOKS
void trace_first_call() {
  static bool traced = false;
  if (traced) return;
  traced = true;
  const char* path = std::getenv("TAVELUNE_BENCH_TRACE");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << "first-call " << g_get_real_time() << "\n";
}
#else
void trace_first_call() {}
#endif

}  // namespace tvl::gtk
