/* The like-for-like yardstick for bench/account_qr.sh: a bare WebKitGTK window, the app's size,
 * whose page from a custom scheme shows one static image of a login code and nothing else. The
 * bench starts and times it exactly as it times the app: from the fork to the first capture of
 * the window that zbar decodes.
 *
 *   bare_code_window TITLE CODE.png
 *
 * Runs until killed. */
#include <string.h>

#include "bare_window.h"

static const char* code_path;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (strcmp(webkit_uri_scheme_request_get_path(request), "/code.png") == 0) {
    gchar* png = NULL;
    gsize n = 0;
    GError* error = NULL;
    if (!g_file_get_contents(code_path, &png, &n, &error)) {
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    bare_finish(request, png, n, "image/png");
    return;
  }
  static const char page[] =
      "<!doctype html><meta charset=utf-8><body style=\"margin:0;background:#fff\">"
      "<img src=\"bare://app/code.png\" width=240 height=240 style=\"margin:120px\">";
  bare_finish(request, g_strdup(page), sizeof page - 1, "text/html");
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  code_path = argv[2];
  gtk_init(&argc, &argv);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bare_context(serve), NULL));
  bare_window_run(view, argv[1]);
  return 0;
}
