#include "shell/gtk/navigation.h"

#include "shell/gtk/scheme.h"
#include "shell/gtk/url_opener.h"
#include "shell/url_policy.h"

namespace tvl::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto verdict = shell::decide_navigation(uri ? uri : "", kAppOrigin,
                                          webkit_navigation_action_is_user_gesture(action));
  if (verdict == shell::Navigation::kAllow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == shell::Navigation::kOpenExternally) open_external(uri, nullptr);
  return TRUE;
}

}  // namespace

void enforce_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace tvl::gtk
