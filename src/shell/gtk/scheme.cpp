#include "shell/gtk/scheme.h"

#include "shell/assets/assets.h"
#include "shell/url_policy.h"

namespace tvl::gtk {
namespace {

constexpr const char* kScheme = "tavelune";

void on_scheme_request(WebKitURISchemeRequest* request, gpointer index_csp) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !shell::is_app_url(uri, kAppOrigin)) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path && *path ? path : "/";
  auto asset = assets::lookup(p);
  std::string csp = asset.is_index ? *static_cast<const std::string*>(index_csp)
                                   : assets::content_security_policy(false);
  gsize size = asset.body.size();
  g_autoptr(GBytes) bytes = g_bytes_new(asset.body.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string* index_csp) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request,
                                         const_cast<std::string*>(index_csp), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace tvl::gtk
