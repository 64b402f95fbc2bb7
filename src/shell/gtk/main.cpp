#include <cstring>

#include "shell/gtk/app.h"
#ifdef TAVELUNE_WITH_SERVE
#include "shell/serve/serve.h"
#endif

int main(int argc, char** argv) {
#ifdef TAVELUNE_WITH_SERVE
  // Serve mode needs no display: it branches off before anything touches GTK.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) return tvl::serve::run_serve(argc, argv);
  }
#endif
  tvl::gtk::run(argc, argv);
}
