// `qemu --gdb`: QEMU's own gdb stub, started stopped (-gdb tcp:HOST:PORT -S),
// and the gdb commands that place the debug image's symbols where the
// firmware puts the image. QEMU's stub does not answer qOffsets, so the
// commands carry the offset themselves.
#pragma once

#include <Gdb/Server.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::emu::qemu {

struct QemuGdbOptions {
  gdb::Endpoint endpoint;              // port 0: a free port is chosen
  std::filesystem::path commandsFile;  // where the gdb commands are written
  std::filesystem::path symbols;       // the image's .debug.efi
};

// IMAGE.debug.efi beside IMAGE.efi. Throws InputError when it is missing.
std::filesystem::path DebugImageFor(const std::filesystem::path& image);

// The endpoint QEMU will listen on: a port in use is InputError (one line),
// port 0 becomes a free port.
gdb::Endpoint ReserveEndpoint(const gdb::Endpoint& endpoint);

// Whether a TCP socket on this machine listens on `port` (/proc/net/tcp*).
bool PortListening(uint16_t port);

// The commands: the symbols at `loadBase` (the image's preferred base moved
// there), then the connection.
std::string GdbCommands(const std::filesystem::path& symbols, uint64_t loadBase, uint64_t preferredBase,
                        const gdb::Endpoint& endpoint);

}  // namespace qv::emu::qemu
