/* The like-for-like yardstick for bench/account_qr.sh: a bare WebKitGTK window, the app's size,
 * whose page from a custom scheme shows one static image of a login code and nothing else. The
 * bench starts and times it exactly as it times the app: from the fork to the first capture of
 * the window that zbar decodes.
 *
 *   bare_code_window TITLE CODE.png
 *
 * Runs until killed. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* code_path;

static void finish(WebKitURISchemeRequest* request, gchar* data, gsize n, const char* type) {
  GInputStream* s = g_memory_input_stream_new_from_data(data, (gssize)n, g_free);
  webkit_uri_scheme_request_finish(request, s, (gint64)n, type);
  g_object_unref(s);
}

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
    finish(request, png, n, "image/png");
    return;
  }
  static const char page[] =
      "<!doctype html><meta charset=utf-8><body style=\"margin:0;background:#fff\">"
      "<img src=\"bare://app/code.png\" width=240 height=240 style=\"margin:120px\">";
  finish(request, g_strdup(page), sizeof page - 1, "text/html");
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  code_path = argv[2];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_main();
  return 0;
}
