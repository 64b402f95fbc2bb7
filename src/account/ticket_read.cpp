/*
 * Asks the service for one ticket's row with libcurl and turns the answer into a TicketRead.
 * read() builds the whole request anew on a reused handle, then leaves the meaning of status and
 * body to ticket_read_from, which does no I/O. A failure on the way gives a default TicketRead,
 * that is kNothing, which a polling caller can treat as "try again later".
 */
#include "account/ticket_read.h"

#include <curl/curl.h>

#include <mutex>

namespace tvl::account {
namespace {

// A ticket's row is a few hundred bytes; an answer far larger is not one.
constexpr size_t kMaxBody = 64 * 1024;

// libcurl calls this for each piece of the body and aborts the transfer when the count returned
// differs from the count given. With 60,000 bytes held, a piece of 6,000 would pass 65,536, so it
// is refused before anything is appended.
size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > kMaxBody) return 0;  // ends the transfer as failed
  body->append(data, size * n);
  return size * n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Defined here so that the header needs no curl include. The reader's destructor is in this file
// for the same reason: unique_ptr must see the full type to delete it.
struct TicketHttpReader::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

TicketHttpReader::TicketHttpReader(std::string endpoint, std::string publishable_key,
                                   std::chrono::milliseconds time_limit)
    : endpoint_(std::move(endpoint)), key_(std::move(publishable_key)), time_limit_(time_limit) {
  static std::once_flag once;
  // The global set-up has to come before the first easy handle, and once is enough for several
  // readers.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TicketHttpReader::~TicketHttpReader() = default;

TicketRead TicketHttpReader::read(const std::string& id, const std::string& token) {
  // Held for the whole transfer, because an easy handle must not be used by two threads at once.
  // Reads of different tickets therefore queue, each for up to time_limit_.
  std::lock_guard lock(mu_);
  if (!handle_) {
    handle_ = std::make_unique<Handle>();
    handle_->curl = curl_easy_init();
  }
  CURL* c = handle_->curl;
  if (!c) return {};
  curl_easy_reset(c);  // keeps the open connection, drops the last call's options

  char* escaped = curl_easy_escape(c, id.data(), static_cast<int>(id.size()));
  if (!escaped) return {};
  const std::string url =
      endpoint_ + "/rest/v1/pairing_tickets?select=status,device_label&id=eq." + escaped;
  curl_free(escaped);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& h : {"apikey: " + key_, "Authorization: Bearer " + token,
                               std::string("Accept: application/json")}) {
    // Appending returns the list's head, so ownership is released into the call and taken back
    // from its result.
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  }
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl keeps only the pointer to this list, and likewise to body, so both must outlive
  // curl_easy_perform.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_.count()));
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

  if (curl_easy_perform(c) != CURLE_OK) return {};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return ticket_read_from(status, body);
}

TicketRead ticket_read_from(long status, const std::string& body) {
  if (status == 401) return {TicketRead::Kind::kUnauthorized, {}, nullptr};
  if (status != 200) return {};
  // With exceptions off, bad JSON gives a discarded value, which fails the is_array test below. An
  // empty array, meaning no visible row, ends there too.
  const json rows = json::parse(body, nullptr, false);
  if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return {};
  const json& row = rows[0];
  const auto s = row.find("status");
  if (s == row.end() || !s->is_string()) return {};
  const auto label = row.find("device_label");
  return {TicketRead::Kind::kRow, s->get<std::string>(),
          label != row.end() && label->is_string() ? *label : json(nullptr)};
}

}  // namespace tvl::account
