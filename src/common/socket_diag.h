#pragma once
// The few rows of the TCP socket table that an ownership question needs, asked of the kernel over
// sock_diag instead of read from /proc/net/tcp*. Printing /proc walks every bucket of the kernel's
// connection hash, empty or not: milliseconds on a machine with much memory, paid by every call to
// the daemon. Asking for listeners only, or for one connection by its addresses, skips that walk.
#include <optional>
#include <vector>

#include "common/socket_table.h"

namespace tvl::net {

// Every TCP listener of this network namespace, both families; nothing when neither sock_diag nor
// /proc could answer (callers treat that as unknown, never as "nobody").
std::optional<std::vector<SocketEntry>> read_listeners();

// Every listener, and the socket at the other end of the connection whose own end is `ours`: all
// that peer_owner, listener_owners and untrusted_listener look at for that connection. Nothing
// when it could not be read.
std::optional<std::vector<SocketEntry>> read_connection(const Endpoint& ours, const Endpoint& theirs);

// The two questions as sock_diag answers them; nothing where it is unavailable (the readers above
// then read /proc). `diag_connection` answers the socket whose own end is `local` and whose other
// end is `remote`, if there is one.
std::optional<std::vector<SocketEntry>> diag_listeners();
std::optional<std::vector<SocketEntry>> diag_connection(const Endpoint& local,
                                                        const Endpoint& remote);

}  // namespace tvl::net
