#pragma once
// UTF-8 helpers for texts that come from files, child processes and the network.
#include <string>
#include <string_view>

namespace tvl::utf8 {

bool is_valid(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string decode_lossy(std::string_view bytes);

// Strips Unicode white space (the White_Space property) at both ends of valid UTF-8.
std::string_view trim(std::string_view text);

// Largest prefix of at most max_bytes that ends on a character boundary.
std::string_view prefix_on_boundary(std::string_view text, size_t max_bytes);

// Smallest suffix start at or after text.size() - max_bytes that begins on a character boundary.
std::string_view suffix_on_boundary(std::string_view text, size_t max_bytes);

// First n Unicode characters of valid UTF-8.
std::string_view first_chars(std::string_view text, size_t n);

}  // namespace tvl::utf8
