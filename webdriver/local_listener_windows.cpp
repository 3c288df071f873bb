// The Windows half of local_listener.h: the system's TCP tables name the process that owns
// each listening socket.
#include "webdriver/local_listener.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <type_traits>
#include <vector>

namespace velmora::webdriver {
namespace {

// One row of either table in a common shape, so that IPv4 and IPv6 listeners can be judged by the
// same loop. The port is in host byte order.
struct Listener {
  std::string address;
  int port = 0;
  DWORD owner = 0;
};

// The listening sockets of one address family, with their owners; empty when the table
// cannot be read.
template <typename Table, typename Row>
std::vector<Listener> listeners(ULONG family) {
  std::vector<Listener> out;
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  // Starting from this status lets the loop run at least once. The first pass offers no buffer and
  // learns the size needed; a later pass, with the buffer resized to match, gets the rows.
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the call that fills it.
  for (int attempt = 0; attempt < 5 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  // Also taken when the table was still outgrowing the buffer on the fifth attempt.
  if (status != NO_ERROR) return out;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const Row& row = table->table[i];
    char text[INET6_ADDRSTRLEN] = {};
    // Decided at compile time, because the two row types name and store the address differently
    // and each branch compiles only for its own type. Both store it in network byte order, so it
    // is copied without conversion.
    if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>) {
      in_addr a{};
      a.s_addr = row.dwLocalAddr;
      InetNtopA(AF_INET, &a, text, sizeof text);
    } else {
      in6_addr a{};
      std::memcpy(a.s6_addr, row.ucLocalAddr, sizeof a.s6_addr);
      InetNtopA(AF_INET6, &a, text, sizeof text);
    }
    // Only the low 16 bits of dwLocalPort hold the port, in network byte order, so the cast must
    // come before ntohs. Port 8080 is stored as 0x901F, and ntohs turns it into 0x1F90.
    out.push_back({text, ntohs(static_cast<u_short>(row.dwLocalPort)), row.dwOwningPid});
  }
  return out;
}

// The open connections of one address family, by their two ports, whose local address is
// loopback; empty when the table cannot be read.
template <typename Table, typename Row>
std::vector<std::pair<int, int>> loopback_connections(ULONG family) {
  std::vector<std::pair<int, int>> out;
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 5 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return out;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const Row& row = table->table[i];
    // Connections that are still opening or already closing can be listed as well; only
    // established ones count as clients.
    if (row.dwState != MIB_TCP_STATE_ESTAB) continue;
    bool loopback = false;
    if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>) {
      // The row's address is in network byte order, so the constant is converted to match it.
      loopback = row.dwLocalAddr == htonl(INADDR_LOOPBACK);
    } else {
      in6_addr a{};
      std::memcpy(a.s6_addr, row.ucLocalAddr, sizeof a.s6_addr);
      loopback = IN6_IS_ADDR_LOOPBACK(&a) != 0;
    }
    if (loopback)
      out.emplace_back(ntohs(static_cast<u_short>(row.dwLocalPort)),
                       ntohs(static_cast<u_short>(row.dwRemotePort)));
  }
  return out;
}

}  // namespace

// When both ends are on this machine, the table has a row for each. Comparing the local port keeps
// the server's row, whose remote port is the client's own.
std::vector<int> loopback_client_ports(int port) {
  std::vector<int> clients;
  for (const auto& [local, remote] :
       loopback_connections<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET))
    if (local == port) clients.push_back(remote);
  for (const auto& [local, remote] :
       loopback_connections<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6))
    if (local == port) clients.push_back(remote);
  return clients;
}

bool reaches_ipv4_loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "0.0.0.0" || address == "::" ||
         address == "::ffff:127.0.0.1" || address == "::ffff:0.0.0.0";
}

// Turns the single process id into a predicate, so that both overloads share one decision. The
// lambda does not convert to pid_t, so this call picks the other overload and does not recurse.
ListenerOwner loopback_listener_owner(int port, pid_t pid) {
  return loopback_listener_owner(port, [pid](pid_t owner) { return owner == pid; });
}

ListenerOwner loopback_listener_owner(int port, const std::function<bool(pid_t)>& is_ours) {
  std::vector<Listener> all = listeners<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET);
  // IPv6 listeners are added because one bound to the wildcard may take IPv4 connections too.
  for (auto& l : listeners<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6)) {
    all.push_back(std::move(l));
  }
  bool any = false;
  for (const Listener& l : all) {
    if (l.port != port || !reaches_ipv4_loopback(l.address)) continue;
    // A single matching listener that `is_ours` rejects settles the answer at once, whatever was
    // accepted before it. `process` therefore means that every matching listener was accepted.
    if (!is_ours(static_cast<pid_t>(l.owner))) return ListenerOwner::other;
    any = true;
  }
  return any ? ListenerOwner::process : ListenerOwner::none;
}

}  // namespace velmora::webdriver
