#pragma once
// The page's calls and their answers: version, open_url and invoke (the command table), each
// answered once with {ok,…}. Lives on the UI thread.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/command_result.h"
#include "shell/dispatcher.h"
#include "shell/gtk/g_owned.h"

namespace tvl::gtk {

// One page call waiting for its answer. Lives and dies on the UI thread.
//
// The answer is built in the JavaScript context the call arrived in, which belongs to WebKit and
// is kept alive here until the answer is sent. A context of our own would be a second
// JavaScriptCore VM in this process, sharing the UI thread with WebKit's; values crossing
// between the two corrupt JavaScriptCore's heap (the app died with "pas panic: deallocation did
// fail" within a minute of busy calls).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message);
  void answer(const json& reply);

 private:
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
  };
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;  // released before the reply
};

class PageBridge {
 public:
  explicit PageBridge(std::string version) : version_(std::move(version)) {}
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Takes the page's calls from content. Only the app's own page, the current address of *view,
  // is answered; *view is read at each call.
  void connect(WebKitUserContentManager* content, WebKitWebView* const* view);
  // From here on calls reach the command table; those that came before are handled now.
  void start(std::unique_ptr<Dispatcher> dispatcher);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle_message(const json& message, std::unique_ptr<PendingReply> pending);
  void dispatch_invoke(const std::string& cmd, const json& args,
                       std::unique_ptr<PendingReply> pending);

  std::string version_;
  WebKitWebView* const* view_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  // Calls that arrive before the start-up hook has built the dispatcher.
  std::vector<std::pair<json, std::unique_ptr<PendingReply>>> early_calls_;
};

}  // namespace tvl::gtk
