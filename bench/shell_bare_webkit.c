/* The yardstick for bench/shell_startup.sh: a bare WebKitGTK window that loads a one-line page
 * from a custom scheme and posts one message (start-up), or echoes N messages (round trip).
 *
 *   shell_bare_webkit TRACE-FILE [echo N]
 *
 * Appends "first-call <µs wall clock>" at the first message and, in echo mode,
 * "echo-median-us <x>" when the page is done. Runs until killed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bare_window.h"

static const char* trace_path;
static int echo_count;
static JSCContext* reply_context;

static void trace(const char* line) {
  FILE* f = fopen(trace_path, "a");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  char page[1024];
  if (echo_count > 0) {
    snprintf(page, sizeof page,
             "<script>(async()=>{const h=webkit.messageHandlers.bare;await h.postMessage('first');"
             "const t=[];for(let b=0;b<%d/20;b++){const a=performance.now();"
             "for(let i=0;i<20;i++)await h.postMessage('x');t.push((performance.now()-a)/20)}"
             "t.sort((x,y)=>x-y);h.postMessage('median:'+Math.round(t[t.length>>1]*1000))})()"
             "</script>",
             echo_count);
  } else {
    snprintf(page, sizeof page, "<script>webkit.messageHandlers.bare.postMessage('first')</script>");
  }
  bare_finish(request, g_strdup(page), strlen(page), "text/html");
}

static gboolean on_message(WebKitUserContentManager* m, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)m;
  (void)data;
  static gboolean first = TRUE;
  if (first) {
    first = FALSE;
    char line[64];
    snprintf(line, sizeof line, "first-call %" G_GINT64_FORMAT, g_get_real_time());
    trace(line);
  }
  char* text = jsc_value_to_string(value);
  if (g_str_has_prefix(text, "median:")) {
    char line[64];
    snprintf(line, sizeof line, "echo-median-us %s", text + 7);
    trace(line);
  }
  /* Made on first use: a JSC context created before WebKit starts up stalls every load. */
  if (!reply_context) reply_context = jsc_context_new();
  JSCValue* answer = jsc_value_new_string(reply_context, text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  trace_path = argv[1];
  if (argc == 4 && strcmp(argv[2], "echo") == 0) echo_count = atoi(argv[3]);
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            bare_context(serve), "user-content-manager", content,
                                            NULL));
  bare_window_run(view, NULL);
  return 0;
}
