/*
 * Listens on one TCP address and carries bytes to and from a single client. ParseEndpoint turns
 * the option's text into an address, the constructor binds it, and Accept must run before bytes
 * can flow. Receive hands out bytes from a buffer that recv fills, so Readable looks there before
 * it asks the socket. When receiving or sending fails, the client is dropped but the listener
 * stays open for another Accept.
 */
#include <Gdb/Server.h>

#include <Errors/InputError.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::emu::gdb {

Endpoint ParseEndpoint(const std::string& text) {
  Endpoint endpoint;
  std::string port = text;
  // The last colon splits, so "[::1]:1234" gives host ::1 and port 1234, and ":1234" gives the
  // loopback host.
  if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    endpoint.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (endpoint.host.size() >= 2 && endpoint.host.front() == '[' && endpoint.host.back() == ']') {
      endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    }
    if (endpoint.host.empty()) endpoint.host = "127.0.0.1";
  }
  char* end = nullptr;
  errno = 0;
  unsigned long value = port.empty() ? 0 : std::strtoul(port.c_str(), &end, 10);
  // With an empty port strtoul is not called and end stays null, so that test comes first. strtoul
  // accepts a sign, which is refused here.
  if (port.empty() || *end != '\0' || errno != 0 || value > 65535 || port[0] == '-' || port[0] == '+') {
    throw InputError("--gdb " + text + ": expected [HOST:]PORT with a port from 0 to 65535");
  }
  endpoint.port = static_cast<uint16_t>(value);
  return endpoint;
}

TcpServer::TcpServer(const Endpoint& endpoint) {
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string port = std::to_string(endpoint.port);
  if (int err = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); err != 0) {
    throw InputError("--gdb " + where + ": " + ::gai_strerror(err));
  }
  std::string reason = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      listener_ = fd;
      break;
    }
    // Saved before close, which may change errno; the last address tried gives the reason.
    reason = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (listener_ < 0) {
    throw InputError("--gdb " + where + ": cannot listen: " + reason);
  }
}

TcpServer::~TcpServer() {
  Disconnect();
  if (listener_ >= 0) ::close(listener_);
}

void TcpServer::Accept() {
  Disconnect();
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      client_ = fd;
      return;
    }
    // A signal, or a client that left before it was accepted, does not end the wait.
    if (errno != EINTR && errno != ECONNABORTED) {
      throw std::runtime_error(std::string("gdb: accept failed: ") + std::strerror(errno));
    }
  }
}

void TcpServer::Disconnect() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  // Unread bytes of this client must not reach the next one.
  have_ = next_ = 0;
}

std::string TcpServer::Address() const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    // Brackets keep the address's own colons apart from the port, as ParseEndpoint reads them.
    return std::string("[") + host + "]:" + std::to_string(port);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&addr);
  ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  port = ntohs(a->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

std::optional<uint8_t> TcpServer::Receive() {
  if (client_ < 0) return std::nullopt;
  if (next_ == have_) {
    ssize_t n;
    do {
      n = ::recv(client_, buffer_, sizeof buffer_, 0);
    } while (n < 0 && errno == EINTR);
    // Zero means the peer closed the connection, which ends the client just as an error does.
    if (n <= 0) {
      Disconnect();
      return std::nullopt;
    }
    have_ = static_cast<size_t>(n);
    next_ = 0;
  }
  return buffer_[next_++];
}

bool TcpServer::Readable() {
  if (client_ < 0) return false;
  if (next_ < have_) return true;
  pollfd p{client_, POLLIN, 0};
  // The zero timeout polls without waiting. A hang-up also counts, and the next Receive then finds
  // it.
  return ::poll(&p, 1, 0) > 0;
}

void TcpServer::Send(std::string_view bytes) {
  while (client_ >= 0 && !bytes.empty()) {
    // send may take part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes a
    // broken connection an error here instead of a SIGPIPE.
    ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Disconnect();
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace qv::emu::gdb
