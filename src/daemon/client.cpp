#include "daemon/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "common/app_paths.h"
#include "common/file_read.h"
#include "common/utf8.h"
#include "daemon/listener_check.h"

namespace tvl::daemon {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr uint16_t kPort = 19527;
constexpr const char* kProductionTokenFile = "/Library/Application Support/Tavelune/api-token";

constexpr const char* kNoToken =
    "读不到 daemon API token（生产安装路径与 ~/.tavelune/api-token 都不可用）：请先安装并启动 "
    "tavelune-daemon";

// A token is 64 hex digits; a file much larger than that is not one.
constexpr size_t kMaxTokenBytes = 4096;

std::optional<std::string> read_token(const fs::path& file) {
  std::string bytes;
  if (read_regular_file(file, kMaxTokenBytes, &bytes) != ReadOutcome::kOk) return std::nullopt;
  if (!utf8::is_valid(bytes)) return std::nullopt;
  std::string_view token = utf8::trim(bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

// A header value may hold tab, visible ASCII and bytes above 0x7f; anything else would let the
// token change the request itself.
bool header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string transport_failure(const std::string& detail) {
  return "无法连接 daemon（127.0.0.1:19527）：" + detail + "。请确认 tavelune-daemon 已启动";
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Runs once connected, before anything is sent: the token goes only to a listener we trust.
struct ListenerVerdict {
  std::optional<std::string> refusal;
};

int check_listener(void* data, char* server_ip, char* local_ip, int server_port, int local_port) {
  auto* verdict = static_cast<ListenerVerdict*>(data);
  verdict->refusal = untrusted_listener(server_ip, static_cast<uint16_t>(server_port), local_ip,
                                        static_cast<uint16_t>(local_port));
  return verdict->refusal ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

namespace detail {

std::vector<fs::path> token_files() {
  return {kProductionTokenFile, home_dir() / ".tavelune" / "api-token"};
}

CommandResult classify(std::optional<long> status, const std::string& transport_error,
                       const std::string& body, const std::string& body_error) {
  if (!status) return CommandResult::failure(transport_failure(transport_error));
  if (*status >= 400) {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !body_error.empty()) parsed = nullptr;
    std::string detail;
    if (parsed.is_object()) {
      for (const char* key : {"message", "hint", "error"}) {
        auto it = parsed.find(key);
        if (it != parsed.end() && it->is_string()) {
          detail = it->get<std::string>();
          break;
        }
      }
    }
    return CommandResult::failure("daemon HTTP " + std::to_string(*status) + "：" + detail);
  }
  if (!body_error.empty()) return CommandResult::failure("daemon 响应不是合法 JSON：" + body_error);
  try {
    return CommandResult::success(json::parse(body));
  } catch (const json::exception& e) {
    return CommandResult::failure(std::string("daemon 响应不是合法 JSON：") + e.what());
  }
}

CommandResult request_with(uint16_t port, const std::vector<fs::path>& files,
                           const std::string& method, const std::string& path,
                           const std::optional<json>& body, std::chrono::milliseconds time_limit) {
  std::optional<std::string> token;
  for (const auto& f : files) {
    if ((token = read_token(f))) break;
  }
  if (!token) return CommandResult::failure(kNoToken);

  std::string auth = "Authorization: Bearer " + *token;
  if (!header_safe(auth)) {
    return CommandResult::failure(transport_failure("invalid HTTP header value"));
  }

  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return CommandResult::failure(transport_failure("failed to create HTTP client"));
  CURL* c = curl.get();

  std::string url = "http://" + std::string(kHost) + ":" + std::to_string(port) + path;
  std::string payload;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, auth.c_str()));
  // curl adds "Expect: 100-continue" to large bodies and a form type to POSTs; neither belongs.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (body) {
    payload = body->dump(-1, ' ', false, json::error_handler_t::replace);
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
  } else {
    headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string answer;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  ListenerVerdict verdict;
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_listener);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &verdict);

  CURLcode rc = curl_easy_perform(c);
  if (verdict.refusal) return CommandResult::failure(transport_failure(*verdict.refusal));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  std::string error = rc == CURLE_OK ? "" : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
  if (status == 0) return classify(std::nullopt, error, answer, "");
  return classify(status, "", answer, error);
}

}  // namespace detail

CommandResult request(const std::string& method, const std::string& path,
                      const std::optional<json>& body, std::chrono::seconds time_limit) {
  return detail::request_with(kPort, detail::token_files(), method, path, body, time_limit);
}

}  // namespace tvl::daemon
