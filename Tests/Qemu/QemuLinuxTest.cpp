// The firmware hands q35 to Linux after the image: what the operating
// system itself made of the tables the driver installed. Needs
// qemu-system-x86_64 and the guest Linux the build fetched.
#include <Cli/QemuCommand.h>
#include <Qemu/QemuRun.h>

#include <Errors/InputError.h>

#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace qv::emu::qemu {
namespace {

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;

QemuRun BootLinux(const std::filesystem::path& scenario, const std::string& kernel = "") {
  QemuPlan plan = PlanQemuRun(scenario, ScenarioContext{kBuild, kSource}, kBuild / "Quorvalin.efi");
  QemuOptions options;
  options.firmware = kBuild / "Firmware.bin";
  options.qemu = FindQemu();
  options.devices = plan.scenario.qemu.devices;
  options.acpiTables = plan.scenario.qemu.acpiTables;
  options.guest = ChooseLinuxGuest(plan, kernel, "", "");  // the build's kernels and initramfs
  return RunOnQemu(plan, options);
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const OsTableFile* OsTableWithId(const OsReport& os, const std::string& id) {
  for (const auto& t : os.tables) {
    std::string tableId(t.bytes.begin() + 16, t.bytes.begin() + 24);
    if (t.bytes.size() >= 36 && tableId.substr(0, id.size()) == id) return &t;
  }
  return nullptr;
}

// Board 14's tables on q35 as it comes, which has no \_SB.PCI0.XHC: Linux
// holds each one byte for byte as iasl built it (the rear SuperSpeed table
// with the checksum the driver fixed), and says of each that its External
// scope is missing.
TEST(QemuLinuxTest, SampleBoardTablesReachLinuxAndTheirMissingScopeIsReported) {
  QemuRun run = BootLinux(kSource / "Boards/Board14/scenario.toml");
  ASSERT_TRUE(run.os.has_value()) << run.result.uartText[0].substr(run.result.uartText[0].size() - 2000);
  ASSERT_TRUE(run.os->ended);
  struct Expected {
    std::string id;
    const char* aml;
  };
  const Expected kTables[] = {
      {"B14REAR2", "Board14/UsbRearHighSpeed.aml"},
      {"B14REAR3", "Board14/UsbRearSuperSpeed-fresh.aml"},
      {"B14INTRN", "Board14/UsbInternal.aml"},
  };
  for (const Expected& e : kTables) {
    const std::string& id = e.id;
    const char* aml = e.aml;
    const OsTableFile* t = OsTableWithId(*run.os, id);
    ASSERT_NE(t, nullptr) << id << " is not in /sys/firmware/acpi/tables";
    EXPECT_EQ(t->bytes, FileBytes(kBuild / "Boards" / aml)) << id << " (" << t->name << ")";
    EXPECT_TRUE(std::any_of(run.os->listed.begin(), run.os->listed.end(),
                            [&](const OsListedTable& l) { return l.signature == "SSDT" && l.oemTableId == id; }))
        << id << " is not among the tables Linux listed";
  }
  ASSERT_EQ(run.verdicts.size(), 3u);
  for (const auto& v : run.verdicts) {
    EXPECT_TRUE(v.equal) << v.oemTableId << " " << v.osFile;
  }
  // Linux's own tables are there too, under the new root (our XSDT, with the
  // legacy BIOS's FACP and DSDT).
  for (const char* signature : {"XSDT", "FACP", "DSDT"}) {
    EXPECT_TRUE(std::any_of(run.os->listed.begin(), run.os->listed.end(),
                            [&](const OsListedTable& l) { return l.signature == signature; }))
        << signature;
  }
  size_t unresolved = std::count_if(run.os->acpiMessages.begin(), run.os->acpiMessages.end(), [](const std::string& m) {
    return m.find("Could not resolve symbol [\\_SB.PCI0.XHC.RHUB], AE_NOT_FOUND") != std::string::npos;
  });
  EXPECT_EQ(unresolved, 3u) << ::testing::PrintToString(run.os->acpiMessages);
}

// One root-hub port of board 14's tables, as the ASL declares it.
struct AslPort {
  bool connectable = false;
  bool userVisible = false;
  unsigned groupToken = 0;
  unsigned groupPosition = 0;
};

// The ports of Boards/Board14/*.asl by device name: _UPC's first element
// and _PLD's visibility and group, read from the source.
std::map<std::string, AslPort> Board14Ports() {
  std::map<std::string, AslPort> ports;
  // The hex value after "NAME = " on the line, when it has one.
  auto field = [](const std::string& line, const std::string& name) -> std::optional<unsigned> {
    size_t at = line.find(name + " = 0x");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<unsigned>(std::stoul(line.substr(at + name.size() + 3), nullptr, 16));
  };
  for (const char* file : {"UsbRearHighSpeed.asl", "UsbRearSuperSpeed.asl", "UsbInternal.asl"}) {
    std::ifstream in(kSource / "Boards/Board14" / file);
    std::string line;
    AslPort* port = nullptr;
    bool firstUpcElement = false;
    while (std::getline(in, line)) {
      size_t first = line.find_first_not_of(' ');
      std::string text = first == std::string::npos ? "" : line.substr(first);
      if (text.starts_with("Device (")) {
        port = &ports[text.substr(8, text.find(')') - 8)];
      } else if (port == nullptr) {
        continue;
      } else if (text.starts_with("Name (_UPC, Package")) {
        firstUpcElement = true;
      } else if (firstUpcElement && !text.empty() && text != "{") {
        port->connectable = !(text.starts_with("Zero") || text.starts_with("0x00,"));
        firstUpcElement = false;
      } else if (auto v = field(text, "PLD_UserVisible")) {
        port->userVisible = *v != 0;
      } else if (auto v = field(text, "PLD_GroupToken")) {
        port->groupToken = *v;
      } else if (auto v = field(text, "PLD_GroupPosition")) {
        port->groupPosition = *v;
      }
    }
  }
  return ports;
}

// What sysfs's connect_type reads for a port's _UPC and _PLD, as Linux's
// usb-acpi derives it (Documentation/ABI/testing/sysfs-bus-usb).
std::string ExpectedConnectType(const AslPort& p) {
  if (p.connectable) return p.userVisible ? "hotplug" : "hardwired";
  return p.userVisible ? "unknown" : "not used";
}

// The same tables on a q35 with an xHCI controller and the board's table
// that names it: no ACPI error, and every root-hub port takes the connect
// type and location of the port table Linux matched it to.
TEST(QemuLinuxTest, XhciBoardPortsTakeTheirConnectTypesFromTheUpcPackages) {
  QemuRun run = BootLinux(kSource / "Boards/Q35Xhci/scenario.toml");
  ASSERT_TRUE(run.os.has_value());
  ASSERT_TRUE(run.os->ended);
  EXPECT_TRUE(run.os->acpiMessages.empty()) << ::testing::PrintToString(run.os->acpiMessages);
  ASSERT_EQ(run.verdicts.size(), 3u);
  for (const auto& v : run.verdicts) {
    EXPECT_TRUE(v.equal) << v.oemTableId;
  }

  std::map<std::string, AslPort> asl = Board14Ports();
  ASSERT_EQ(asl.size(), 12u);
  ASSERT_EQ(run.os->ports.size(), 12u);  // p2=8 and p3=4
  std::set<std::string> matched;
  for (const OsPort& port : run.os->ports) {
    SCOPED_TRACE(port.name + " " + port.acpiPath);
    ASSERT_TRUE(port.acpiPath.starts_with("\\_SB_.PCI0.XHC_.RHUB."));
    std::string device = port.acpiPath.substr(port.acpiPath.rfind('.') + 1);
    ASSERT_EQ(asl.count(device), 1u);
    const AslPort& expected = asl[device];
    EXPECT_EQ(port.connectType, ExpectedConnectType(expected));
    char location[16];
    std::snprintf(location, sizeof location, "0x%08x", 0x80000000u | expected.groupToken << 8 | expected.groupPosition);
    EXPECT_EQ(port.location, location);
    EXPECT_TRUE(matched.insert(device).second) << "two ports on " << device;
  }
}

// A kernel the firmware cannot start by the 64-bit boot protocol is refused
// before the image runs: the build's kernel with one setup header field
// spoiled (Linux Documentation/x86/boot.rst), cut to its first 64 KiB.
TEST(QemuLinuxTest, KernelsTheBootProtocolCannotStartAreRefused) {
  struct Case {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"no HdrS", 0x202, {'H', 'd', 'r', 'X'}, "the kernel is not a bzImage (no setup header)"},
      {"protocol 2.12", 0x206, {0x0C, 0x02}, "the kernel's boot protocol is older than 2.15"},
      {"no 64-bit entry", 0x236, {0x00, 0x00}, "the kernel has no 64-bit entry"},
      {"not relocatable", 0x234, {0x00}, "the kernel is not relocatable"},
  };
  std::vector<uint8_t> kernel = FileBytes(kBuild / "linux/vmlinuz");
  ASSERT_GT(kernel.size(), 65536u);
  kernel.resize(65536);
  qv::test::ScratchDir scratch("qemu-linux-kernels");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> spoiled = kernel;
    std::copy(c.bytes.begin(), c.bytes.end(), spoiled.begin() + static_cast<std::ptrdiff_t>(c.offset));
    std::filesystem::path file = scratch.Path() / "bzImage";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(spoiled.data()),
                                                static_cast<std::streamsize>(spoiled.size()));
    try {
      BootLinux(kSource / "Boards/Board14/scenario.toml", file.string());
      ADD_FAILURE() << "the firmware took the kernel";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("cannot boot Linux: ") + c.message), std::string::npos)
          << e.what();
    }
  }
}

// Through the command: a Linux that never runs our init (an rdinit the
// initramfs does not have: the kernel finds no root to mount and panics,
// which ends the run) ends `qemu` with status 3, and the summary shows the
// panic; the Linux options alone are refused.
TEST(QemuLinuxTest, TheCommandEndsWithStatus3WhenLinuxGivesNoReport) {
  qv::test::ScratchDir scratch("qemu-linux-command");
  std::filesystem::path scenario = scratch.Path() / "scenario.toml";
  std::ofstream(scenario) << "image = \"" << (kBuild / "Quorvalin.efi").string() << "\"\nvolumes = [\""
                          << (kBuild / "Boards/sample.fv").string() << "\"]\n";
  auto run = [&](std::vector<std::string> args) {
    CLI::App app;
    int exitCode = -1;
    AddQemuCommand(app, exitCode);
    args.insert(args.begin(), {"quorvalin-emu", "qemu", "--firmware", (kBuild / "Firmware.bin").string(),
                               "--scenario", scenario.string()});
    std::vector<const char*> raw;
    for (const auto& a : args) raw.push_back(a.c_str());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      app.parse(static_cast<int>(raw.size()), raw.data());
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return std::tuple{exitCode, out, err};
  };
  auto [code, out, err] = run({"--boot-linux", "--kernel", (kBuild / "linux/vmlinuz").string(), "--initrd",
                               (kBuild / "linux/initramfs.cpio").string(), "--append", "rdinit=/bin/false"});
  EXPECT_EQ(code, 3) << out;
  EXPECT_NE(err.find("Linux did not report"), std::string::npos) << err;
  EXPECT_NE(out.find("Entry returned EFI_SUCCESS"), std::string::npos) << out;
  EXPECT_NE(out.find("Linux gave no report; it panicked:\n[ "), std::string::npos) << out;
  EXPECT_NE(out.find("Kernel panic - not syncing"), std::string::npos) << out;
  EXPECT_THROW(run({"--kernel", (kBuild / "linux/vmlinuz").string()}), InputError);
}

}  // namespace
}  // namespace qv::emu::qemu
