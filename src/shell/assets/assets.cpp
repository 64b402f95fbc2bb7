#include "shell/assets/assets.h"

#include <brotli/decode.h>

#include <stdexcept>

#include "shell/assets/account_sources.h"
#include "shell/assets/embedded.h"

namespace tvl::assets {
namespace {

std::string decompress(const EmbeddedFile& f) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t avail_in = f.size;
  const uint8_t* next_in = f.data;
  uint8_t buf[16384];
  for (;;) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    auto rc = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_ERROR ||
        (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0)) {
      BrotliDecoderDestroyInstance(s);
      throw std::runtime_error(std::string("corrupt embedded asset ") + f.path);
    }
  }
  BrotliDecoderDestroyInstance(s);
  return out;
}

const EmbeddedFile* find(std::string_view path) {
  for (const auto& f : embedded_files()) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type types[] = {
      {".html", "text/html; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},       {".svg", "image/svg+xml"},
      {".png", "image/png"},                     {".ico", "image/x-icon"},
      {".json", "application/json"},             {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : types) {
    if (ends_with(path, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

Asset lookup(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  const EmbeddedFile* f = find(path);
  if (!f) f = find("/index.html");
  if (!f) throw std::runtime_error("the panel is not embedded in this build");
  std::string_view served = f->path;
  return Asset{content_type_for(served), decompress(*f), served == "/index.html"};
}

std::string content_security_policy(bool for_index) {
  static const std::string account = account_connect_sources(TAVELUNE_ACCOUNT_ENDPOINT);
  std::string script = "'self'";
  if (for_index && !script_hash_sources().empty()) {
    script += " " + std::string(script_hash_sources());
  }
  return "default-src 'self'; script-src " + script +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: "
         "http://ipc.localhost http://127.0.0.1:19527" + (account.empty() ? "" : " " + account) +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace tvl::assets
