/* What the bare WebKitGTK yardsticks share: a page served from the "bare" scheme in a window of
 * the app's size. Only static functions, so each yardstick still builds from its one .c file. */
#ifndef TAVELUNE_BENCH_BARE_WINDOW_H
#define TAVELUNE_BENCH_BARE_WINDOW_H

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Answers a request of the "bare" scheme with `data` (n bytes, freed with g_free). */
static void bare_finish(WebKitURISchemeRequest* request, gchar* data, gsize n, const char* type) {
  GInputStream* s = g_memory_input_stream_new_from_data(data, (gssize)n, g_free);
  webkit_uri_scheme_request_finish(request, s, (gint64)n, type);
  g_object_unref(s);
}

static WebKitWebContext* bare_context(WebKitURISchemeRequestCallback serve) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  return context;
}

/* Shows `view` in a 480x760 window (titled when `title` is not NULL), loads the page and runs
 * until killed. */
static void bare_window_run(GtkWidget* view, const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (title) gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_main();
}

#endif
