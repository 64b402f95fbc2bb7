#include "shell/gtk/bridge.h"

#include "shell/gtk/bench_hook.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/url_opener.h"
#include "shell/reply.h"
#include "shell/ui_thread.h"
#include "shell/url_policy.h"

namespace tvl::gtk {

constexpr const char* kHandlerName = "tavelune";

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}

void PendingReply::answer(const json& reply) {
  g_autoptr(JSCValue) value =
      jsc_value_new_string(context_.get(), shell::reply_text(reply).c_str());
  webkit_script_message_reply_return_value(reply_.get(), value);
}

void PageBridge::connect(WebKitUserContentManager* content, WebKitWebView* const* view) {
  view_ = view;
  g_signal_connect(content, "script-message-with-reply-received::tavelune",
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
}

void PageBridge::start(std::unique_ptr<Dispatcher> dispatcher) {
  dispatcher_ = std::move(dispatcher);
  for (auto& [message, pending] : std::exchange(early_calls_, {})) {
    handle_message(message, std::move(pending));
  }
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  trace_first_call();
  // Only the app's own page reaches the command table. The window never navigates elsewhere,
  // but should a foreign page ever be current, its calls are dropped unanswered.
  WebKitWebView* view = bridge->view_ ? *bridge->view_ : nullptr;
  const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!current || !shell::is_app_url(current, kAppOrigin)) return TRUE;

  auto pending = std::make_unique<PendingReply>(reply, value);
  json message = json::value_t::discarded;
  if (jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    message = json::parse(text ? text : "", nullptr, false);
  }
  if (message.is_discarded() || !message.is_object()) {
    pending->answer(shell::error_reply("malformed call"));
    return TRUE;
  }
  bridge->handle_message(message, std::move(pending));
  return TRUE;
}

void PageBridge::handle_message(const json& message, std::unique_ptr<PendingReply> pending) {
  auto kind = message.value("kind", std::string());
  if (kind == "version") {
    pending->answer(shell::ok_reply(version_));
  } else if (kind == "open_url") {
    auto url = message.find("url");
    if (url == message.end() || !url->is_string()) {
      pending->answer(shell::error_reply(shell::kRefusedUrl));
      return;
    }
    open_external(url->get<std::string>(), std::move(pending));
  } else if (kind == "invoke") {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      pending->answer(shell::error_reply("malformed call"));
      return;
    }
    json args = message.contains("args") ? message["args"] : json::object();
    if (args.is_null()) args = json::object();
    dispatch_invoke(cmd->get<std::string>(), args, std::move(pending));
  } else {
    pending->answer(shell::error_reply("malformed call"));
  }
}

void PageBridge::dispatch_invoke(const std::string& cmd, const json& args,
                                 std::unique_ptr<PendingReply> pending) {
  if (!dispatcher_) {
    early_calls_.emplace_back(json{{"kind", "invoke"}, {"cmd", cmd}, {"args", args}},
                              std::move(pending));
    return;
  }
  if (!args.is_object()) {
    pending->answer(shell::error_reply("invalid args for command " + cmd +
                                       ": the arguments are not a JSON object"));
    return;
  }
  // Answers from workers come back to the UI thread, where the reply object lives.
  PendingReply* raw = pending.release();
  dispatcher_->dispatch(cmd, args, [raw](CommandResult result) {
    auto deliver = [raw, result = std::move(result)] {
      std::unique_ptr<PendingReply> p(raw);
      p->answer(shell::command_reply(result));
    };
    if (shell::on_ui_thread()) deliver(); else shell::post_to_ui(std::move(deliver));
  });
}

}  // namespace tvl::gtk
