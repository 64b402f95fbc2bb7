#pragma once
// Opening a console address that carries a sign-in ticket without putting the ticket on a
// browser's command line, where every local user can read it (/proc/<pid>/cmdline): the address
// goes into a private page (0600, in ~/.tavelune) that refreshes to it, and the browser is given
// that file instead. Display-free so the rules are tested without a window.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvl::shell {

// How long a redirect page stays after the browser was launched on it: enough for a cold browser
// to start and read it. Its ticket lives minutes and signs in once, so a page that outlives its
// use holds nothing usable; pages left by a run that ended early are swept at the next start.
inline constexpr std::chrono::seconds kRedirectPageLifetime{60};

// Whether this (already vetted, see external_url_for_opener) address is a ticket-bearing
// address on this machine's loopback: http(s), host localhost, 127.0.0.1 or [::1], and a query
// parameter named "ticket". Other addresses open as they are.
bool needs_redirect_page(std::string_view url);

// The page's text: a refresh to url and a link to it, nothing else (no script).
std::string redirect_page_html(std::string_view url);

// "file://" and the path, percent-encoded where a URI needs it.
std::string file_uri(const std::filesystem::path& path);

// Writes a fresh redirect page into home/.tavelune (made 0700 when missing; refused when it is
// a link or not the user's own folder). The file is created exclusively, never through a link,
// with mode 0600. Its path, or why it could not be written.
Result<std::filesystem::path> write_redirect_page(const std::filesystem::path& home,
                                                  std::string_view url);

// Removes redirect pages left in home/.tavelune (regular files only); how many went.
size_t sweep_redirect_pages(const std::filesystem::path& home);

// Whether name is one of ours (what the sweep removes).
bool is_redirect_page_name(std::string_view name);

}  // namespace tvl::shell
