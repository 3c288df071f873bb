/*
 * Finds out who listens on, or is connected to, a loopback port by reading the kernel's TCP tables
 * under /proc/net. The table text is cut into columns, filtered by state, and its hex endpoints
 * are decoded into textual addresses and ports. A listener is then tied to a process by looking
 * for its socket inode among the links in that process's fd directory. The tables are read afresh
 * for each query and nothing is cached, so an answer describes only the moment it was taken.
 */
#include "webdriver/local_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace velmora::webdriver {
namespace {

constexpr std::string_view LISTEN_STATE = "0A";
constexpr std::string_view ESTABLISHED_STATE = "01";

// Takes one to eight hex digits, the most that 32 bits can hold, and leaves `out` untouched on
// failure. "1F90" grows as 0x1, 0x1F, 0x1F9, 0x1F90, which is 8080.
bool parse_hex(std::string_view text, std::uint32_t& out) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
  }
  out = value;
  return true;
}

// "0100007F:1F90" (or 32 hex digits before the colon for IPv6). The kernel prints each 32-bit
// word of the address as it sits in memory, so the words go back into memory unchanged.
bool parse_endpoint(std::string_view text, bool ipv6, std::string& address, int& port) {
  const auto colon = text.find(':');
  const std::size_t digits = ipv6 ? 32 : 8;
  // Text without a colon fails here as well, since npos equals neither width. Past this check the
  // fixed-width substr calls below stay in range.
  if (colon != digits) return false;
  std::uint32_t port_value = 0;
  if (!parse_hex(text.substr(colon + 1), port_value) || port_value > 65535) return false;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (ipv6) {
    in6_addr a{};
    for (int word = 0; word < 4; ++word) {
      std::uint32_t value = 0;
      if (!parse_hex(text.substr(static_cast<std::size_t>(word) * 8, 8), value)) return false;
      std::memcpy(a.s6_addr + word * 4, &value, 4);
    }
    if (::inet_ntop(AF_INET6, &a, buffer, sizeof buffer) == nullptr) return false;
  } else {
    in_addr a{};
    std::uint32_t value = 0;
    if (!parse_hex(text.substr(0, 8), value)) return false;
    // On a little-endian machine "0100007F" becomes the value 0x0100007F, whose bytes in memory
    // are 7F 00 00 01: 127.0.0.1.
    std::memcpy(&a.s_addr, &value, 4);
    if (::inet_ntop(AF_INET, &a, buffer, sizeof buffer) == nullptr) return false;
  }
  address = buffer;
  // Unlike the address, the port is printed as a plain number in host order, so it needs no byte
  // swapping.
  port = static_cast<int>(port_value);
  return true;
}

std::string read_text(const std::string& path) {
  // A file that cannot be opened reads as an empty string, which the parsers turn into an empty
  // list.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The columns of one line of /proc/net/tcp that we read.
struct TcpLine {
  std::string local, remote, state, inode;
};

// Every line after the column titles that has all the columns up to the inode.
std::vector<TcpLine> tcp_lines(std::string_view text) {
  std::vector<TcpLine> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    TcpLine l;
    std::string slot, queues, timer, retransmits, uid, timeout;
    if (fields >> slot >> l.local >> l.remote >> l.state >> queues >> timer >> retransmits >> uid >>
        timeout >> l.inode)
      out.push_back(std::move(l));
  }
  return out;
}

bool is_loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::ffff:127.0.0.1" || address == "::1";
}

}  // namespace

std::vector<ListeningSocket> parse_listening_sockets(std::string_view text, bool ipv6) {
  std::vector<ListeningSocket> out;
  for (const TcpLine& line : tcp_lines(text)) {
    if (line.state != LISTEN_STATE) continue;
    ListeningSocket socket;
    if (!parse_endpoint(line.local, ipv6, socket.address, socket.port)) continue;
    try {
      socket.inode = std::stoull(line.inode);
    } catch (...) {
      continue;
    }
    out.push_back(std::move(socket));
  }
  return out;
}

std::vector<ConnectedSocket> parse_connected_sockets(std::string_view text, bool ipv6) {
  std::vector<ConnectedSocket> out;
  for (const TcpLine& line : tcp_lines(text)) {
    if (line.state != ESTABLISHED_STATE) continue;
    ConnectedSocket socket;
    if (parse_endpoint(line.local, ipv6, socket.local_address, socket.local_port) &&
        parse_endpoint(line.remote, ipv6, socket.remote_address, socket.remote_port))
      out.push_back(std::move(socket));
  }
  return out;
}

bool reaches_ipv4_loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "0.0.0.0" || address == "::" ||
         address == "::ffff:127.0.0.1" || address == "::ffff:0.0.0.0";
}

std::set<unsigned long long> socket_inodes(pid_t pid) {
  std::set<unsigned long long> inodes;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // Given `ec`, opening a missing or unreadable directory yields an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // A descriptor can be closed between the listing and this read; its link is then simply passed
    // over.
    if (ec) continue;
    constexpr std::string_view prefix = "socket:[";
    if (target.rfind(prefix, 0) != 0 || target.back() != ']') continue;
    try {
      // stoull stops at the first character that is not a digit, so "12345]" gives 12345.
      inodes.insert(std::stoull(target.substr(prefix.size())));
    } catch (...) {
    }
  }
  return inodes;
}

ListenerOwner loopback_listener_owner(int port, pid_t pid) {
  std::vector<ListeningSocket> relevant;
  // A dual-stack socket bound to the IPv6 wildcard accepts IPv4 connections but is listed only in
  // tcp6, so both tables count.
  for (const bool ipv6 : {false, true}) {
    for (auto& s :
         parse_listening_sockets(read_text(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"), ipv6)) {
      if (s.port == port && reaches_ipv4_loopback(s.address)) relevant.push_back(std::move(s));
    }
  }
  if (relevant.empty()) return ListenerOwner::none;
  const auto held = socket_inodes(pid);
  for (const auto& s : relevant) {
    // One socket that `pid` does not hold decides the answer, even if it holds the others. When
    // the process's files cannot be read, `held` is empty and the result is `other` too, never
    // `process`.
    if (held.count(s.inode) == 0) return ListenerOwner::other;
  }
  return ListenerOwner::process;
}

// A connection between two local programs is listed twice, once from each end. With a client on
// port 50000 and a server on 9222, only the row whose local port is 9222 matches, and it yields
// 50000.
std::vector<int> loopback_client_ports(int port) {
  std::vector<int> clients;
  for (const bool ipv6 : {false, true}) {
    for (const ConnectedSocket& s :
         parse_connected_sockets(read_text(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"), ipv6)) {
      // The server's end: our port on its side, a loopback peer on the other.
      if (s.local_port == port && is_loopback(s.local_address) && is_loopback(s.remote_address))
        clients.push_back(s.remote_port);
    }
  }
  return clients;
}

}  // namespace velmora::webdriver
