#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "daemon/client.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

namespace tvl::daemon {
namespace {

using namespace std::chrono_literals;
using test::http;
using test::RawServer;
using test::Script;
using test::TempDir;

const std::string kTransportHead = "无法连接 daemon（127.0.0.1:19527）：";
const std::string kTransportTail = "。请确认 tavelune-daemon 已启动";

struct Fixture {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  explicit Fixture(const std::string& token = "tok") {
    files = {dir.path() / "prod", dir.write("home/.tavelune/api-token", token)};
  }
};

CommandResult get(uint16_t port, const Fixture& f, const std::string& method = "GET",
                  std::optional<json> body = std::nullopt, std::chrono::milliseconds limit = 2s) {
  return detail::request_with(port, f.files, method, "/status", body, limit);
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

TEST(DaemonClient, AnswerClassification) {
  struct Case {
    std::string answer;
    bool ok;
    std::string expect;  // the value's dump on success, the message otherwise
  };
  const Case cases[] = {
      {http(200, R"({"running":true})"), true, R"({"running":true})"},
      {http(200, "null"), true, "null"},
      {http(200, "[]"), true, "[]"},
      {http(200, R"({"error":"x"})"), true, R"({"error":"x"})"},
      {http(401, R"({"error":"bad token"})"), false, "daemon HTTP 401：bad token"},
      {http(500, "oops"), false, "daemon HTTP 500："},
      {http(400, R"({"message":"","error":"e"})"), false, "daemon HTTP 400："},
      {http(400, R"({"message":3,"hint":"h","error":"e"})"), false, "daemon HTTP 400：h"},
      {http(404, R"(["message"])"), false, "daemon HTTP 404："},
      {http(503, R"({"hint":null,"error":"down"})"), false, "daemon HTTP 503：down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    RawServer server(Script{c.answer});
    Fixture f;
    auto r = get(server.port(), f);
    ASSERT_EQ(r.ok(), c.ok) << r.error();
    EXPECT_EQ(r.ok() ? r.value().dump() : r.error(), c.expect);
  }
}

// The panel's tests and the stand-in read the same sample answers. Only the panel reads their
// fields, so the client must hand each on whole, failures reported inside a 200 included.
TEST(DaemonClient, SampleAnswersPassThroughUnchanged) {
  const auto dir = std::filesystem::path(TAVELUNE_SOURCE_DIR) / "tests/fixtures/daemon";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    RawServer server(Script{http(200, text.str())});
    Fixture f;
    auto r = get(server.port(), f);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), json::parse(text.str()));
    ++seen;
  }
  EXPECT_GE(seen, 8);
}

TEST(DaemonClient, UnreadableBodiesOfSuccessfulAnswers) {
  for (std::string body : {"", "not json", "{} trailing"}) {
    RawServer server(Script{http(200, body)});
    Fixture f;
    auto r = get(server.port(), f);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts_with(r.error(), "daemon 响应不是合法 JSON：[json.exception.parse_error"))
        << r.error();
  }
}

TEST(DaemonClient, TransportFailures) {
  Fixture f;
  {
    // Nothing listens: take a port and close it again.
    uint16_t port;
    { RawServer s(Script{}); port = s.port(); }
    auto r = get(port, f);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts_with(r.error(), kTransportHead)) << r.error();
    EXPECT_TRUE(ends_with(r.error(), kTransportTail)) << r.error();
  }
  for (std::string garbage : {"garbage\r\n\r\n", ""}) {
    RawServer s(Script{garbage});
    auto r = get(s.port(), f);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts_with(r.error(), kTransportHead)) << r.error();
  }
}

TEST(DaemonClient, DeadlineCoversStatusLineAndBody) {
  Fixture f;
  {
    RawServer s(Script{"", 0ms, http(200, "{}"), 3s});
    auto start = std::chrono::steady_clock::now();
    auto r = get(s.port(), f, "GET", std::nullopt, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts_with(r.error(), kTransportHead)) << r.error();
  }
  {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\":";
    RawServer s(Script{head, 0ms, "1}     ", 3s});
    auto r = get(s.port(), f, "GET", std::nullopt, 300ms);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts_with(r.error(), "daemon 响应不是合法 JSON：")) << r.error();
  }
}

TEST(DaemonClient, TokenLookupOrderAndStripping) {
  struct Case {
    std::optional<std::string> prod, user;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"p-token", "u-token", "p-token"},
      {"", "u-token", "u-token"},
      {"\n", "  u-token\n", "u-token"},
      {std::nullopt, "\t tok with space \r\n", "tok with space"},
      {"\xff\xfe", "u", "u"},
      {"  ", " \n", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    RawServer server(Script{http(200, "{}")});
    TempDir dir;
    std::vector<std::filesystem::path> files = {dir.path() / "prod", dir.path() / "user"};
    if (c.prod) dir.write("prod", *c.prod);
    if (c.user) dir.write("user", *c.user);
    auto r = detail::request_with(server.port(), files, "GET", "/status", std::nullopt, 2s);
    if (!c.sent) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                "读不到 daemon API token（生产安装路径与 ~/.tavelune/api-token 都不可用）：请先安装并启动 "
                "tavelune-daemon");
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find("\r\nAuthorization: Bearer " + *c.sent + "\r\n"), std::string::npos)
        << reqs[0];
  }
}

// A token file swapped for a FIFO, a device or a huge file is passed over at once.
TEST(DaemonClient, HostileTokenFilesArePassedOver) {
  for (const char* kind : {"fifo", "zero", "large"}) {
    SCOPED_TRACE(kind);
    RawServer server(Script{http(200, "{}")});
    TempDir dir;
    std::filesystem::path prod = dir.path() / "prod";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(prod.c_str(), 0600), 0);
    }
    if (std::string(kind) == "zero") std::filesystem::create_symlink("/dev/zero", prod);
    if (std::string(kind) == "large") dir.write("prod", std::string(4097, 'a'));
    std::vector<std::filesystem::path> files = {prod, dir.write("user", "u-token")};
    auto r = detail::request_with(server.port(), files, "GET", "/status", std::nullopt, 2s);
    ASSERT_TRUE(r.ok()) << r.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find("Bearer u-token\r\n"), std::string::npos);
  }
}

// Another user listening on the daemon's port while it is down gets no token: the child drops to
// uid 65534 before it makes its socket, so the kernel records that user as the listener's owner.
TEST(DaemonClient, ListenerOfAnotherUserGetsNoToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    uint16_t port = 0;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      (void)!::write(to_parent[1], &port, sizeof port);  // 0: cannot drop privileges here
      ::_exit(0);
    }
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0) ::_exit(1);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    (void)!::write(to_parent[1], &port, sizeof port);
    // Report how many bytes the connection brought within two seconds.
    int c = ::accept(l, nullptr, nullptr);
    uint32_t got = 0;
    char buf[4096];
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
    (void)!::write(to_parent[1], &got, sizeof got);
    ::_exit(0);
  }
  ::close(to_parent[1]);
  uint16_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  if (port == 0) {
    ::waitpid(child, nullptr, 0);
    ::close(to_parent[0]);
    GTEST_SKIP() << "cannot switch to uid 65534 (user namespace?)";
  }
  Fixture f("secret-token");
  auto r = get(port, f);
  uint32_t got = 1;
  ASSERT_EQ(::read(to_parent[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  ::waitpid(child, nullptr, 0);
  ::close(to_parent[0]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法连接 daemon（127.0.0.1:19527）：监听端口 " + std::to_string(port) +
                           " 的程序属于另一个用户（uid 65534），未发送 API token。请确认 "
                           "tavelune-daemon 已启动");
  EXPECT_EQ(got, 0u);
}

TEST(DaemonClient, TokenThatWouldInjectHeadersIsNotSent) {
  RawServer server(Script{http(200, "{}")});
  Fixture f("tok\r\nX-Evil: 1");
  auto r = get(server.port(), f);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), kTransportHead));
  EXPECT_TRUE(server.requests().empty());
}

TEST(DaemonClient, RequestBytes) {
  Fixture f;
  {
    RawServer s(Script{http(200, "{}")});
    json body = {{"name", "web"}, {"localPort", 5173}, {"externalPort", nullptr}};
    ASSERT_TRUE(detail::request_with(s.port(), f.files, "POST", "/services/mount", body, 2s).ok());
    auto req = s.requests().at(0);
    EXPECT_TRUE(starts_with(req, "POST /services/mount HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << req;
    EXPECT_TRUE(ends_with(req, "\r\n\r\n{\"externalPort\":null,\"localPort\":5173,\"name\":\"web\"}"))
        << req;
  }
  {
    RawServer s(Script{http(200, "{}")});
    ASSERT_TRUE(detail::request_with(s.port(), f.files, "POST", "/connect", std::nullopt, 2s).ok());
    auto req = s.requests().at(0);
    EXPECT_TRUE(starts_with(req, "POST /connect HTTP/1.1\r\n")) << req;
    EXPECT_EQ(req.find("Content-Type"), std::string::npos) << req;
    EXPECT_TRUE(ends_with(req, "\r\n\r\n")) << req;
  }
}

TEST(DaemonClient, StalledAndFastCallsInFlightTogether) {
  Fixture f;
  RawServer slow(Script{"", 0ms, http(200, R"("slow")"), 1500ms});
  RawServer fast(Script{http(200, R"("fast")")});
  auto slow_call = std::async(std::launch::async, [&] { return get(slow.port(), f, "GET", {}, 5s); });
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  auto r = get(fast.port(), f);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.value(), "fast");
  EXPECT_LT(took, 1s);
  EXPECT_EQ(slow_call.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(slow_call.get().value(), "slow");
}

}  // namespace
}  // namespace tvl::daemon
