#pragma once
// The embedded panel as served to the webview (custom scheme) or a browser (serve mode).
#include <string>
#include <string_view>

namespace tvl::assets {

struct Asset {
  std::string content_type;
  std::string body;  // decompressed
  bool is_index = false;
};

// path: the request path without query or fragment. Any path that is not an asset answers
// with the page itself.
Asset lookup(std::string_view path);

// The Content-Security-Policy header value; index.html also allows its script module by digest.
std::string content_security_policy(bool for_index);

// The type a file's extension implies.
std::string content_type_for(std::string_view path);

}  // namespace tvl::assets
