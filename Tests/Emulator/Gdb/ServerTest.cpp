// The stub's endpoint: what --gdb accepts, and bytes over a real loopback
// connection.
#include <Firmware/FirmwareConfig.h>
#include <Gdb/Server.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace qv::emu::gdb {
namespace {

// Checks how endpoint text splits into host and port, then runs one connection from accept to
// close. In the second test the server stays on the test's thread and a plain socket client runs
// on another. They share only the port number and the string the client fills.
TEST(GdbEndpoint, LoopbackUnlessAHostIsGiven) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  const Case good[] = {{"1234", "127.0.0.1", 1234},
                       {":1234", "127.0.0.1", 1234},
                       {"0.0.0.0:9", "0.0.0.0", 9},
                       {"[::1]:65535", "::1", 65535}};
  for (const Case& c : good) {
    Endpoint e = ParseEndpoint(c.text);
    EXPECT_EQ(e.host, c.host) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
  }
  // 65536 is one more than a 16-bit port holds, and the last number does not even fit in 64 bits.
  for (const char* bad : {"", "65536", "12ab", "-1", "+5", "host:", "99999999999999999999"}) {
    EXPECT_THROW(ParseEndpoint(bad), InputError) << bad;
  }
}

TEST(GdbServer, CarriesBytesBothWaysAndSeesTheClientGo) {
  // Port 0 lets the system pick a free port, which is then read back from behind the last colon of
  // the address.
  TcpServer server(ParseEndpoint("127.0.0.1:0"));
  std::string address = server.Address();
  uint16_t port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  std::string fromServer;
  std::thread client([&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, "+\x03", 2, 0), 2);
    char buffer[8] = {};
    // MSG_WAITALL waits for all 8 bytes, exactly the length of the server's text, even if they
    // arrive in pieces.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
    fromServer.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    ::close(fd);
  });
  server.Accept();
  EXPECT_EQ(server.Receive(), '+');
  EXPECT_EQ(server.Receive(), 0x03);
  server.Send("$OK#9a!!");
  // Joining first makes fromServer ready to read and means the client has closed its socket, so
  // the next Receive meets the end of the stream.
  client.join();
  EXPECT_EQ(fromServer, "$OK#9a!!");
  EXPECT_EQ(server.Receive(), std::nullopt);
  EXPECT_FALSE(server.Connected());
}

}  // namespace
}  // namespace qv::emu::gdb
