#pragma once
// Who listens on a loopback port. Any local account may bind a free port a moment before our
// driver does; whoever holds it would receive every command, typed passwords included. So
// before anything is sent to a driver's port, the listening socket must be one that the
// driver process we started holds open (its inode among that process's open files; on Windows,
// the owning process the system's TCP table names).

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/process_id.h"

namespace velmora::webdriver {

#ifndef _WIN32
// One listening TCP socket as /proc/net/tcp or /proc/net/tcp6 lists it.
struct ListeningSocket {
  std::string address;  // textual, as inet_ntop writes it: "127.0.0.1", "::", "::ffff:127.0.0.1"
  int port = 0;
  unsigned long long inode = 0;
};

// The sockets in state LISTEN in the text of /proc/net/tcp (ipv6 false) or /proc/net/tcp6.
// Lines that do not parse are skipped.
std::vector<ListeningSocket> parse_listening_sockets(std::string_view proc_net_tcp, bool ipv6);

// One open (ESTABLISHED) TCP connection as the same files list it, from one end's side.
struct ConnectedSocket {
  std::string local_address;
  int local_port = 0;
  std::string remote_address;
  int remote_port = 0;
};

// The sockets in state ESTABLISHED in the text of /proc/net/tcp or /proc/net/tcp6.
std::vector<ConnectedSocket> parse_connected_sockets(std::string_view proc_net_tcp, bool ipv6);

// The inodes of the sockets `pid` holds open (empty when its files cannot be read).
std::set<unsigned long long> socket_inodes(pid_t pid);
#endif

// Whether a socket listening on `address` takes connections made to 127.0.0.1: the address
// itself, the IPv4 wildcard, the IPv6 wildcard (dual-stack) and their IPv4-mapped forms.
// (On Windows an IPv6 wildcard may be IPv6-only; it still counts, to be safe.)
bool reaches_ipv4_loopback(const std::string& address);

enum class ListenerOwner {
  none,     // nothing would accept a connection to 127.0.0.1:port
  process,  // only sockets the given process holds would
  other,    // some socket of another process would
};

// Who would accept a connection to 127.0.0.1:`port` right now.
ListenerOwner loopback_listener_owner(int port, pid_t pid);

// The clients connected to the server on 127.0.0.1:`port` right now, each by its own port: the
// server's ends of the connections it has taken, and of those still waiting to be taken. A
// browser's control port must have no client but us.
std::vector<int> loopback_client_ports(int port);

#ifdef _WIN32
// The same, with "ours" being any process `is_ours` accepts (the processes of a job).
ListenerOwner loopback_listener_owner(int port, const std::function<bool(pid_t)>& is_ours);
#endif

}  // namespace velmora::webdriver
