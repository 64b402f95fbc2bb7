#pragma once
// The panel's files as compiled into the program (Brotli-compressed).
#include <cstddef>
#include <span>
#include <string_view>

namespace tvl::assets {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-<hash>.js", …
  const unsigned char* data;
  size_t size;
};

std::span<const EmbeddedFile> embedded_files();
// The build-computed 'sha256-…' sources of the page's script module(s), space separated.
std::string_view script_hash_sources();

}  // namespace tvl::assets
