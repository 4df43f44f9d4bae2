// The stub's TCP endpoint: one listening socket, one gdb at a time.
#pragma once

#include <Gdb/Stub.h>

#include <cstdint>
#include <string>

namespace qv::emu::gdb {

struct Endpoint {
  std::string host = "127.0.0.1";  // loopback unless another address is given
  uint16_t port = 0;
};

// "[HOST:]PORT". Throws InputError for anything else.
Endpoint ParseEndpoint(const std::string& text);

class TcpServer final : public Transport {
 public:
  // Binds and listens at once, so a port in use is reported before the
  // run. Throws InputError with a one-line reason.
  explicit TcpServer(const Endpoint& endpoint);
  ~TcpServer() override;
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Blocks until gdb connects (a previous connection is closed first).
  void Accept();
  bool Connected() const { return client_ >= 0; }
  void Disconnect();
  // The address actually bound ("127.0.0.1:1234"), useful with port 0.
  std::string Address() const;

  std::optional<uint8_t> Receive() override;
  bool Readable() override;
  void Send(std::string_view bytes) override;

 private:
  int listener_ = -1;
  int client_ = -1;
  uint8_t buffer_[4096];
  size_t have_ = 0, next_ = 0;
};

}  // namespace qv::emu::gdb
