/*
 * Runs ticket watches against a scripted in-memory reader, and the HTTP reader against a local raw
 * server. A watch blocks its caller, reading until the ticket is redeemed or refused, its deadline
 * passes, or another call ends it. The tests that end a watch from outside therefore run watches
 * on their own threads and use the recorded reads to know that these have started. The HTTP tests
 * check the request as sent, then how a status code and body become a read result.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <set>

#include "account/ticket_read.h"
#include "account/ticket_watch.h"
#include "support/raw_server.h"

namespace tvl::account {
namespace {

using namespace std::chrono_literals;
using Kind = TicketRead::Kind;
using Clock = std::chrono::system_clock;

// A service that answers the scripted reads in order, then "pending" for ever.
struct FakeService {
  // Guards script and reads, since watches on several threads call the reader at once.
  std::mutex mu;
  std::deque<TicketRead> script;
  std::vector<std::string> reads;  // "id token"
  // The returned callable keeps a pointer to this object, so each test declares the service before
  // the watch and it is destroyed after it.
  TicketReader reader() {
    return [this](const std::string& id, const std::string& token) {
      std::lock_guard l(mu);
      reads.push_back(id + " " + token);
      if (script.empty()) return TicketRead{Kind::kRow, "pending", nullptr};
      TicketRead r = script.front();
      script.pop_front();
      return r;
    };
  }
  size_t read_count() {
    std::lock_guard l(mu);
    return reads.size();
  }
  // Repeated reads by one watch collapse into one entry, so the count tells how many different id
  // and token pairs have been read. The same ticket under a new token counts again.
  size_t tickets_read() {
    std::lock_guard l(mu);
    return std::set<std::string>(reads.begin(), reads.end()).size();
  }
};

const TicketRead kPending{Kind::kRow, "pending", nullptr};
const TicketRead kNothing{};

TEST(TicketWatch, AnswersWhatTheReadsSay) {
  struct Case {
    const char* name;
    std::vector<TicketRead> script;
    // Added to the current time to form the deadline; a negative value puts it in the past, which
    // must answer "expired" without a single read.
    std::chrono::milliseconds life;
    json answer;
    // An exact count that includes the deciding read: pending, nothing, pending, redeemed makes 4.
    // A failed read must neither end the watch nor be skipped in the count.
    size_t reads;
  };
  const Case cases[] = {
      {"redeemed after two pending reads and a failed one",
       {kPending, kNothing, kPending, {Kind::kRow, "redeemed", "Pixel"}}, 10s,
       {{"status", "redeemed"}, {"deviceLabel", "Pixel"}}, 4},
      {"redeemed without a label", {{Kind::kRow, "redeemed", nullptr}}, 10s,
       {{"status", "redeemed"}, {"deviceLabel", nullptr}}, 1},
      {"the token refused", {kPending, {Kind::kUnauthorized, "", nullptr}}, 10s,
       {{"status", "unauthorized"}}, 2},
      {"expired before the first read", {}, -1ms, {{"status", "expired"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.script.assign(c.script.begin(), c.script.end());
    TicketWatch watch(service.reader(), 5ms);
    auto answer = watch.watch("t1", "tok", Clock::now() + c.life);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(service.read_count(), c.reads);
    // The case that is already expired leaves reads empty, and front() on an empty vector is
    // undefined.
    if (c.reads > 0) {
      EXPECT_EQ(service.reads.front(), "t1 tok");
    }
  }
}

TEST(TicketWatch, ExpiresWhileReading) {
  FakeService service;
  TicketWatch watch(service.reader(), 5ms);
  auto answer = watch.watch("t1", "tok", Clock::now() + 60ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, json({{"status", "expired"}}));
  // A low bound, so that a slow machine still passes, yet enough to show that pending answers keep
  // the watch reading.
  EXPECT_GE(service.read_count(), 3u);
}

TEST(TicketWatch, ALaterWatchOrAStopEndsTheTicketsWatchOnly) {
  FakeService service;
  TicketWatch watch(service.reader(), 5ms);
  // Far longer than the 5s waits below, so a watch that ends within them was stopped and did not
  // expire.
  const auto life = Clock::now() + 30s;
  // The async policy forces a thread of its own; a deferred task would not start until get(), and
  // the loop below would never see its read.
  auto first = std::async(std::launch::async, [&] { return watch.watch("t1", "old", life); });
  auto other = std::async(std::launch::async, [&] { return watch.watch("t2", "tok", life); });
  while (service.tickets_read() < 2) std::this_thread::sleep_for(1ms);  // both under way

  // The page watches the same ticket again (a renewed token): the first watch ends.
  auto second = std::async(std::launch::async, [&] { return watch.watch("t1", "new", life); });
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*first.get(), json({{"status", "stopped"}}));

  // The first watch ended before any stop call, so the second has already taken over t1 and this
  // stop reaches it.
  watch.stop("t1");
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*second.get(), json({{"status", "stopped"}}));
  // The other page's ticket is still watched.
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  watch.stop("t2");
  EXPECT_EQ(*other.get(), json({{"status", "stopped"}}));
}

TEST(TicketWatch, RefusesAWatchBeyondTheLimit) {
  FakeService service;
  TicketWatch watch(service.reader(), 5ms);
  const auto life = Clock::now() + 30s;
  std::vector<std::future<Result<json>>> running;
  for (size_t i = 0; i < TicketWatch::kMaxWatches; ++i) {
    // Each id is different because a repeated one would end the earlier watch instead of filling
    // another place. The index is captured by value, as the loop changes it while the threads run.
    running.push_back(std::async(std::launch::async,
                                 [&, i] { return watch.watch("t" + std::to_string(i), "tok", life); }));
  }
  // Every one of them is under way (read at least once) before the next is asked for.
  while (service.tickets_read() < TicketWatch::kMaxWatches) std::this_thread::sleep_for(1ms);
  auto refused = watch.watch("one-more", "tok", life);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("登录码过多"), std::string::npos);
  // Without these stops, each get() below would block until the 30s deadline and then answer
  // "expired".
  for (size_t i = 0; i < TicketWatch::kMaxWatches; ++i) watch.stop("t" + std::to_string(i));
  for (auto& r : running) EXPECT_EQ(*r.get(), json({{"status", "stopped"}}));
}

TEST(TicketHttpReader, AsksForTheTicketAsThePageDoes) {
  test::RawServer server({test::http(200, R"([{"status":"redeemed","device_label":"Pixel"}])")});
  TicketHttpReader reader("http://127.0.0.1:" + std::to_string(server.port()), "pk-key", 2s);
  const TicketRead r = reader.read("a_b-C&x=1", "jwt.tok.en");
  EXPECT_EQ(r.kind, Kind::kRow);
  EXPECT_EQ(r.status, "redeemed");
  EXPECT_EQ(r.device_label, "Pixel");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // rfind from position 0 can match only at the very start, which makes it a prefix check on the
  // request line.
  const std::string& q = requests[0];
  // The id is escaped: it cannot add a filter of its own.
  EXPECT_EQ(q.rfind("GET /rest/v1/pairing_tickets?select=status,device_label&id=eq.a_b-C%26x%3D1 HTTP/1.1\r\n", 0), 0u) << q;
  // The line breaks on both sides pin the whole header, so a longer name or value does not match.
  EXPECT_NE(q.find("\r\napikey: pk-key\r\n"), std::string::npos) << q;
  EXPECT_NE(q.find("\r\nAuthorization: Bearer jwt.tok.en\r\n"), std::string::npos) << q;
}

TEST(TicketHttpReader, AnswersNothingWhenNoServiceAnswers) {
  int port;
  {
    // The inner block destroys the server before the read, leaving a port number that nobody is
    // expected to answer on.
    test::RawServer gone({""});
    port = gone.port();
  }
  TicketHttpReader reader("http://127.0.0.1:" + std::to_string(port), "k", 1s);
  EXPECT_EQ(reader.read("t1", "tok").kind, Kind::kNothing);
}

TEST(TicketHttpReader, ReadsTheAnswer) {
  struct Case {
    long status;
    const char* body;
    Kind kind;
    const char* ticket_status;
    // Held as json so that null can be told from text; a label that is not a string, such as 7,
    // becomes null while the row still counts.
    json label;
  };
  // The status code outranks the body: a 500 carrying a well-formed redeemed row is still nothing.
  // Only 401 gives kUnauthorized, which ends a watch, whereas kNothing lets it read on.
  const Case cases[] = {
      {200, R"([{"status":"pending","device_label":null}])", Kind::kRow, "pending", nullptr},
      {200, R"([{"status":"redeemed","device_label":7}])", Kind::kRow, "redeemed", nullptr},
      {200, "[]", Kind::kNothing, "", nullptr},            // not this account's, or gone
      {200, R"({"status":"redeemed"})", Kind::kNothing, "", nullptr},
      {200, R"([{"status":null}])", Kind::kNothing, "", nullptr},
      {200, "<html>", Kind::kNothing, "", nullptr},
      {401, R"({"message":"JWT expired"})", Kind::kUnauthorized, "", nullptr},
      {500, R"([{"status":"redeemed"}])", Kind::kNothing, "", nullptr},
      {0, "", Kind::kNothing, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const TicketRead r = ticket_read_from(c.status, c.body);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.status, c.ticket_status);
    EXPECT_EQ(r.device_label, c.label);
  }
}

}  // namespace
}  // namespace tvl::account
