#include "common/socket_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tvl::net {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

inet_diag_sockid socket_id(const Endpoint& local, const Endpoint& remote, int family) {
  inet_diag_sockid id{};
  id.idiag_sport = htons(local.port);
  id.idiag_dport = htons(remote.port);
  // An IPv4 address sits in the first word; an IPv6 one fills all four.
  const size_t offset = family == AF_INET ? 12 : 0;
  std::memcpy(id.idiag_src, local.address.data() + offset, 16 - offset);
  std::memcpy(id.idiag_dst, remote.address.data() + offset, 16 - offset);
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return id;
}

Endpoint endpoint_of(const uint32_t* words, uint16_t port_be, int family) {
  Endpoint e;
  e.port = ntohs(port_be);
  if (family == AF_INET) {
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, words, 4);
  } else {
    std::memcpy(e.address.data(), words, 16);
  }
  return e;
}

SocketEntry entry_of(const inet_diag_msg& m) {
  SocketEntry e;
  e.local = endpoint_of(m.id.idiag_src, m.id.idiag_sport, m.idiag_family);
  e.remote = endpoint_of(m.id.idiag_dst, m.id.idiag_dport, m.idiag_family);
  e.state = m.idiag_state == TCP_ESTABLISHED ? TcpState::kEstablished
            : m.idiag_state == TCP_LISTEN    ? TcpState::kListen
                                             : TcpState::kOther;
  e.uid = m.idiag_uid;
  e.inode = m.idiag_inode;
  return e;
}

enum class Asked { kAnswered, kNotFound, kFailed };

// Sends one request and gathers the socket rows of its answer. Only the kernel's own messages
// with this request's sequence number count.
Asked ask(int fd, const Request& request, std::vector<SocketEntry>* out) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return Asked::kFailed;
  }
  const bool dump = (request.header.nlmsg_flags & NLM_F_DUMP) != 0;
  alignas(nlmsghdr) std::array<char, 16384> buffer;
  while (true) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Asked::kFailed;
    if (from.nl_pid != 0) continue;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return Asked::kAnswered;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Asked::kFailed;
        int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        if (error == 0) return Asked::kAnswered;
        return error == ENOENT ? Asked::kNotFound : Asked::kFailed;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return Asked::kFailed;
      }
      out->push_back(entry_of(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h))));
      if (!dump) return Asked::kAnswered;
    }
  }
}

// A sock_diag socket, or -1. The kernel answers at once; a wait of a second means something is
// wrong.
int open_diag() {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

Request request_for(int family, uint16_t flags, uint32_t seq) {
  Request r{};
  r.header.nlmsg_len = sizeof r;
  r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  r.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  r.header.nlmsg_seq = seq;
  r.body.sdiag_family = static_cast<uint8_t>(family);
  r.body.sdiag_protocol = IPPROTO_TCP;
  return r;
}

}  // namespace

std::optional<std::vector<SocketEntry>> diag_listeners() {
  Fd fd(open_diag());
  if (fd.get() < 0) return std::nullopt;
  std::vector<SocketEntry> out;
  uint32_t seq = 1;
  for (int family : {AF_INET, AF_INET6}) {
    Request r = request_for(family, NLM_F_DUMP, seq++);
    r.body.idiag_states = 1U << TCP_LISTEN;
    r.body.id.idiag_cookie[0] = r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (ask(fd.get(), r, &out) != Asked::kAnswered) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<SocketEntry>> diag_connection(const Endpoint& local,
                                                        const Endpoint& remote) {
  Fd fd(open_diag());
  if (fd.get() < 0) return std::nullopt;
  // Addresses of one family only name a connection; IPv4 ends of a dual-stack socket are found by
  // their IPv4 addresses too.
  const bool v4 = is_ipv4_mapped(local.address) && is_ipv4_mapped(remote.address);
  const int family = v4 ? AF_INET : AF_INET6;
  Request r = request_for(family, 0, 1);
  r.body.idiag_states = ~0U;
  r.body.id = socket_id(local, remote, family);
  std::vector<SocketEntry> out;
  switch (ask(fd.get(), r, &out)) {
    case Asked::kFailed: return std::nullopt;
    case Asked::kNotFound: return std::vector<SocketEntry>{};
    case Asked::kAnswered: break;
  }
  // The kernel's lookup falls back to the listener a new connection would reach; only the
  // connection itself is asked for here.
  std::erase_if(out, [&](const SocketEntry& e) {
    return e.state == TcpState::kListen || !(e.local == local && e.remote == remote);
  });
  return out;
}

std::optional<std::vector<SocketEntry>> read_listeners() {
  if (auto rows = diag_listeners()) return rows;
  return read_socket_tables();
}

std::optional<std::vector<SocketEntry>> read_connection(const Endpoint& ours, const Endpoint& theirs) {
  auto listeners = diag_listeners();
  auto connection = diag_connection(theirs, ours);
  if (!listeners || !connection) return read_socket_tables();
  listeners->insert(listeners->end(), connection->begin(), connection->end());
  return listeners;
}

}  // namespace tvl::net
