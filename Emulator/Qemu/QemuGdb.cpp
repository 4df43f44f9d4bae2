/*
 * Prepares a gdb session against QEMU's stub: it finds the symbol image, settles the port, checks
 * whether the stub listens and builds the command text. DebugImageFor runs first, while the
 * options are put together. RunOnQemu then reserves the endpoint before it starts QEMU, and waits
 * on PortListening before it publishes the commands, so gdb is not pointed at a closed port.
 */
#include <Qemu/QemuGdb.h>

#include <Firmware/FirmwareConfig.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qv::emu::qemu {

std::filesystem::path DebugImageFor(const std::filesystem::path& image) {
  std::filesystem::path symbols = image;
  // Replaces only the last extension: Quorvalin.efi becomes Quorvalin.debug.efi.
  symbols.replace_extension(".debug.efi");
  if (!std::filesystem::is_regular_file(symbols)) {
    throw InputError(symbols.string() + ": no debug image beside " + image.filename().string() +
                     " (the build writes one for each image)");
  }
  return symbols;
}

gdb::Endpoint ReserveEndpoint(const gdb::Endpoint& endpoint) {
  // Bound and released at once: QEMU binds the same address a moment later.
  gdb::TcpServer probe(endpoint);
  std::string address = probe.Address();
  gdb::Endpoint chosen = endpoint;
  // Searching from the end passes over colons inside an IPv6 host.
  chosen.port = static_cast<uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
  return chosen;
}

bool PortListening(uint16_t port) {
  constexpr unsigned kListen = 0x0A;  // TCP_LISTEN in the kernel's state numbering
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // Ports in these tables are hexadecimal: 1F90 is 8080. The address is not compared, so a
      // listener on another address with this port counts too.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && std::stoul(state, nullptr, 16) == kListen) {
        return true;
      }
    }
  }
  return false;
}

std::string GdbCommands(const std::filesystem::path& symbols, uint64_t loadBase, uint64_t preferredBase,
                        const gdb::Endpoint& endpoint) {
  char offset[24];
  // Unsigned subtraction wraps when the image loads below its preferred base: 0x1000 - 0x3000
  // gives 0xffffffffffffe000, which moves addresses down by 0x2000 in 64-bit arithmetic.
  std::snprintf(offset, sizeof offset, "0x%" PRIx64, loadBase - preferredBase);
  std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  return "# quorvalin-emu qemu --gdb: the image loads at " + HexAddress(loadBase) + "\n" + "symbol-file " +
         symbols.string() + " -o " + offset + "\n" + "target remote " + host + ":" + std::to_string(endpoint.port) +
         "\n";
}

}  // namespace qv::emu::qemu
