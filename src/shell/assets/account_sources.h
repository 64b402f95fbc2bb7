#pragma once
// Which connect-src sources let the page reach the account service at a given address.
#include <string>
#include <string_view>

namespace tvl::assets {

// A hosted endpoint (https) gets its domain and every subdomain of it over https and wss
// (abc.supabase.co -> supabase.co, *.supabase.co), plus its exact origin when it names a port;
// a plain-http endpoint (the local development service) gets exactly its origin. An address
// that is not http(s)://host[:port][/path] gets nothing, so the page cannot reach it.
std::string account_connect_sources(std::string_view endpoint);

}  // namespace tvl::assets
