#pragma once
#include <string>

namespace tvl::serve {

// The access token of one serve run: 32 random bytes as 64 lower-case hex digits, or empty when
// the system has no source of random bytes.
std::string random_token();

}  // namespace tvl::serve
