// quorvalin-emu as a user runs it: the default run, the output files, and
// exit code 2 with one line for every kind of bad input (3 for a hang).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// One finished run of a tool. The exit of -1 stands for a process that did not exit normally, such
// as one killed by a signal, so it cannot be mistaken for an exit code.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Reads the file byte for byte, since images and volumes pass through here as well as text. A file
// that cannot be opened gives an empty string rather than an error, so a test that depends on the
// content has to check for that.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each test gets its own scratch directory, writes its inputs there with Write, runs the tool with
// Emu and judges the returned Outcome. Because Emu changes into that directory first, arguments
// and expected messages can use bare file names, while built artefacts are reached through the
// absolute path in build.
class CliTest : public ::testing::Test {
 protected:
  // Runs a tool through the shell, so args is split and expanded by it: a path that may hold
  // spaces needs its own single quotes, and a command substitution works. The two output files are
  // overwritten by the next call, which is why their content is copied into the Outcome straight
  // away.
  Outcome Emu(const std::string& args, const std::string& tool = QV_EMU) {
    std::string command = "cd '" + dir.string() + "' && '" + tool + "' " + args + " >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out.txt"), Slurp(dir / "err.txt")};
  }

  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // following Emu reads it. An existing file of that name is replaced; a subdirectory in the name
  // must exist already.
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }

  // The whole contract of a refusal: exit code 2, one line on stderr that starts with the
  // program's name, and an empty stdout. An empty message matches any text, which leaves just the
  // form to be checked.
  void ExpectBadInput(const Outcome& o, const std::string& message) {
    EXPECT_EQ(o.exit, 2) << o.err;
    // Searching backwards from position 0 can match at the very start or nowhere, so this is a
    // prefix test.
    EXPECT_EQ(o.err.rfind("quorvalin-emu", 0), 0u) << o.err;
    EXPECT_THAT(o.err, HasSubstr(message));
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
  }

  qv::test::ScratchDir scratch_{"cli"};
  // Initialised from scratch_, so it has to stay declared after it: members are built in
  // declaration order.
  const std::filesystem::path& dir = scratch_.Path();
  const fs::path build = QV_BUILD_DIR;
};

TEST_F(CliTest, DefaultRunIsTheSampleBoard) {
  Outcome o = Emu("run --report r.json --tables tables --acpidump dump.txt --trace trace.txt");
  ASSERT_EQ(o.exit, 0) << o.err;
  // The byte count is part of the expected text, so a guest change that prints more or less on
  // this port has to update it.
  EXPECT_THAT(o.out, HasSubstr("== UART 0x3F8 (99 bytes) ==\nReading tables from Storage files"));
  EXPECT_THAT(o.out, HasSubstr("Entry returned EFI_SUCCESS"));
  EXPECT_EQ(o.err, "");

  auto report = nlohmann::json::parse(Slurp(dir / "r.json"));
  EXPECT_EQ(report["status"], 0);
  EXPECT_EQ(report["status_name"], "EFI_SUCCESS");
  // The same text is expected on both serial ports.
  EXPECT_EQ(report["uart"]["0x3F8"], report["uart"]["0x2F8"]);
  ASSERT_EQ(report["tables"].size(), 3u);
  for (const auto& t : report["tables"]) {
    EXPECT_EQ(t["signature"], "SSDT");
    EXPECT_EQ(t["checksum_ok"], true);
  }
  EXPECT_EQ(report["image_handle_protocols"].size(), 2u);
  EXPECT_EQ(report["breakpoints"], 0);
  EXPECT_EQ(report["pool_leaks"], 0);
  EXPECT_GT(report["io_accesses"].get<uint64_t>(), 0u);
  EXPECT_GT(report["guest_instructions"].get<uint64_t>(), 0u);
  EXPECT_GT(report["emulated_us"].get<double>(), 0.0);

  // Every access of the trace, one a line after the heading.
  std::string trace = Slurp(dir / "trace.txt");
  // The extra 1 is the heading line: with 10 port accesses and 2 memory-mapped ones the file would
  // have 13 newlines.
  EXPECT_EQ(static_cast<uint64_t>(std::count(trace.begin(), trace.end(), '\n')),
            1 + report["io_accesses"].get<uint64_t>() + report["mmio_accesses"].get<uint64_t>());

  // The table files disassemble without a checksum complaint; the dump
  // gives acpixtract the same three tables.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "tables")) {
    // Counted before the skip below, so the number of table files is checked even where no
    // disassembler is configured.
    ++files;
    if (std::string(QV_IASL).empty()) continue;
    // This overwrites out.txt and err.txt, which does no harm because the emulator's own output is
    // already held in o.
    Outcome d = Emu("-d '" + entry.path().string() + "'", QV_IASL);
    EXPECT_EQ(d.exit, 0) << entry.path();
    // The first letter is left off so that both "Incorrect" and "incorrect" match, and both
    // streams are searched.
    EXPECT_THAT(d.out + d.err, Not(HasSubstr("ncorrect checksum"))) << entry.path();
  }
  EXPECT_EQ(files, 3);
  if (!std::string(QV_ACPIXTRACT).empty()) {
    // acpixtract writes its .dat files into the current directory, which Emu has set to the
    // scratch directory; the loop below counts them there.
    Outcome x = Emu("-a dump.txt", QV_ACPIXTRACT);
    EXPECT_EQ(x.exit, 0) << x.out << x.err;
    int extracted = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // The comparison adds 1 for a .dat file and 0 for anything else.
      extracted += entry.path().extension() == ".dat";
    }
    EXPECT_EQ(extracted, 3);
  }
}

TEST_F(CliTest, GdbEndpointsThatCannotBeUsedAreBadInput) {
  // A port another socket already listens on.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind lets the system pick a free one; getsockname then
  // reads back which it was. A fixed number could collide with something else running on the
  // machine.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t length = sizeof addr;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  // The socket must stay open until this run has ended, or the port would be free again. The
  // message shows the loopback address filled in for an argument that gave just a port.
  ExpectBadInput(Emu("run --gdb " + port), "--gdb 127.0.0.1:" + port + ": cannot listen: Address already in use");
  ::close(busy);

  // Above 65535, the highest TCP port.
  ExpectBadInput(Emu("run --gdb 70000"), "--gdb 70000: expected [HOST:]PORT");
  // The first colon of the expected text belongs to the argument, the second to the message
  // format.
  ExpectBadInput(Emu("run --gdb localhost:"), "--gdb localhost:: expected [HOST:]PORT");
  // The .invalid domain is reserved and does not resolve. The check stops before the reason, whose
  // wording may come from the system's resolver.
  ExpectBadInput(Emu("run --gdb no.such.host.invalid:1234"), "--gdb no.such.host.invalid:1234: ");
}

TEST_F(CliTest, BadImagesAreBadInput) {
  auto image = Slurp(build / "Quorvalin.efi");
  // 200 is 0xC8, which ends the file inside the optional header: that starts at 0x90 in this
  // image, as the field offsets expected in the next test show.
  Write("short.efi", image.substr(0, 200));
  std::string notMz = image;
  // The first two bytes become "ZZ" in place of the "MZ" signature; the rest of the image stays
  // intact.
  notMz[0] = 'Z';
  Write("notmz.efi", notMz);
  ExpectBadInput(Emu("run --image short.efi"), "short.efi: ");
  ExpectBadInput(Emu("run --image notmz.efi"), "notmz.efi: ");
  ExpectBadInput(Emu("run --image missing.efi"), "missing.efi: image file not found");
}

// Copies with memcpy because the offset need not be aligned. The bytes are taken in host order,
// which matches the little-endian file formats on a little-endian host. There is no bounds check:
// at + 4 must not pass the end. A 16-bit field is read by masking the result with 0xFFFF.
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
// The counterpart of Get32, with the same demand on the offset. It overwrites four bytes in place
// and does not grow the string.
void Put32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Images that break the PE/COFF rules or cannot be loaded where the
// emulator puts them: refused before the run, naming the field.
TEST_F(CliTest, ImagesAreCheckedAgainstThePeRulesBeforeTheRun) {
  const std::string image = Slurp(build / "Quorvalin.efi");
  // The word at 0x3C is the offset of the "PE\0\0" signature, and the COFF header follows those 4
  // bytes.
  const size_t coff = Get32(image, 0x3C) + 4;
  // The COFF header is 20 bytes long.
  const size_t opt = coff + 20;
  // The section table starts where the optional header ends, and the size of that header is the
  // 16-bit field at offset 16 of the COFF header.
  const size_t sections = opt + (Get32(image, coff + 16) & 0xFFFF);
  // Each case damages one field and expects the message to name it. Offsets from opt are those of
  // the 64-bit (PE32+) optional header: 108 is the number of data directories, 112 the first
  // directory, and 5 * 8 + 4 the size of the sixth, base relocations. Section headers are 40
  // bytes, so sections + 40 + 12 is the second section's VirtualAddress. The file offsets in the
  // messages follow from this image's layout: with opt at 0x90, ImageBase is at 0x90 + 24 = 0xa8
  // and SectionAlignment at 0x90 + 32 = 0xb0.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
  } cases[] = {
      {"stripped", [&](auto& f) { f[coff + 18] |= 0x01; },
       "ImageBase (marked IMAGE_FILE_RELOCS_STRIPPED) at offset 0xa8: stored 0x140000000, expected 0x1000000 (not "
       "relocatable)"},
      {"no directories", [&](auto& f) { Put32(f, opt + 108, 0); }, "ImageBase (no base relocation directory)"},
      {"no relocations", [&](auto& f) { Put32(f, opt + 112 + 5 * 8 + 4, 0); },
       "ImageBase (no base relocation directory) at offset 0xa8"},
      {"alignment 0", [&](auto& f) { Put32(f, opt + 32, 0); },
       "SectionAlignment at offset 0xb0: stored 0x0, expected a power of two (bad value)"},
      {"odd file alignment", [&](auto& f) { Put32(f, opt + 36, 0x21); }, "FileAlignment (a power of two up to 64 KiB)"},
      {"overlap", [&](auto& f) { Put32(f, sections + 40 + 12, Get32(f, sections + 12)); },
       "VirtualAddress (sections ascending, not overlapping)"},
      {"entry not executable", [&](auto& f) { Put32(f, sections + 36, Get32(f, sections + 36) & ~0x20000020u); },
       "AddressOfEntryPoint (in a section without IMAGE_SCN_MEM_EXECUTE)"},
      {"raw data past the file", [&](auto& f) { Put32(f, sections + 16, 0x100000); }, "SizeOfRawData at offset"},
      {"Windows subsystem", [&](auto& f) { f[opt + 68] = 2; }, "Subsystem 2 (Windows GUI) is not an EFI image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damage does not add up and a message can be put down to
    // one field.
    std::string bad = image;
    c.damage(bad);
    Write("bad.efi", bad);
    ExpectBadInput(Emu("run --image bad.efi"), std::string("quorvalin-emu run: bad.efi: ") + c.message);
  }

  // Subsystem 12 is the counterexample to the table above: it is loaded with a warning and the run
  // succeeds, so ExpectBadInput does not fit here.
  std::string runtime = image;
  runtime[opt + 68] = 12;
  Write("runtime.efi", runtime);
  Outcome o = Emu("run --image runtime.efi");
  EXPECT_EQ(o.exit, 0) << o.err;
  // Compared whole, which also shows that nothing besides the warning reaches stderr.
  EXPECT_EQ(o.err,
            "quorvalin-emu run: warning: runtime.efi: Subsystem 12 (EFI runtime driver) is not an EFI boot "
            "service driver (11); loaded as one\n");
  EXPECT_THAT(o.out, HasSubstr("Warning: runtime.efi: Subsystem 12"));
}

TEST_F(CliTest, BadVolumesAreBadInput) {
  auto volume = Slurp(build / "Boards" / "sample.fv");
  // 0x30 bytes end just before the HeaderLength field of the volume header, so not even the fixed
  // part of the header is complete.
  Write("short.fv", volume.substr(0, 0x30));
  std::string badChecksum = volume;
  // Offset 0x32 is the Checksum field itself. The 16-bit words of the header, this one included,
  // have to add up to zero, so flipping one bit here breaks the sum.
  badChecksum[0x32] ^= 0x40;  // a header byte the checksum covers
  Write("sum.fv", badChecksum);
  std::string hugeLength = volume;
  // FvLength is the 64-bit little-endian field at 0x20, so 0x27 is its most significant byte.
  hugeLength[0x27] = 0x7F;  // FvLength far beyond the file
  Write("huge.fv", hugeLength);
  for (const char* name : {"short.fv", "sum.fv", "huge.fv"}) {
    Write("s.toml", std::string("volumes = [\"") + name + "\"]\n");
    ExpectBadInput(Emu("run --scenario s.toml"), name);
  }
}

// A GUID-defined section body (SectionDefinitionGuid, DataOffset,
// Attributes) around one RAW section.
std::string GuidDefined(uint16_t dataOffset, const std::string& raw) {
  // Sixteen filler bytes in place of a known section GUID.
  std::string body(16, '\x5A');
  // DataOffset is stored low byte first and counts from the start of the whole section, including
  // the 4-byte common header that is not part of this body. The smallest valid value is therefore
  // 4 + 16 + 2 + 2 = 24, or 0x18.
  body += static_cast<char>(dataOffset & 0xFF);
  body += static_cast<char>(dataOffset >> 8);
  body += std::string(2, '\0');
  // The size of the inner section includes its own 4-byte header and is stored in 24 bits, low
  // byte first; the fourth byte, 0x19, is the RAW section type.
  const uint32_t size = 4 + static_cast<uint32_t>(raw.size());
  body += std::string{static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16), '\x19'};
  return body + raw;
}

// What the run's ReadSection would meet is refused before the run, by run
// and inspect alike, with the same reason.
TEST_F(CliTest, VolumesAreWalkedWholeBeforeTheRunAndAsInspectWalksThem) {
  const std::string board14 = "0A6A8929-E21C-4293-883B-425EB8013A2D";
  const std::string table = Slurp(build / "Boards" / "Board14" / "UsbRearHighSpeed.aml");
  // Slurp gives an empty string for a missing file, so this stops the test before it builds
  // volumes around nothing.
  ASSERT_FALSE(table.empty());
  Write("table.aml", table);
  // The first offset points beyond the end of the section, the second back into the section's own
  // header, where the GUID is.
  const struct {
    const char* name;
    std::string body;
    const char* reason;
  } cases[] = {
      {"DataOffset past the section", GuidDefined(0x400, table), "DataOffset at offset 0x"},
      {"DataOffset inside its header", GuidDefined(8, table), "stored 0x8, expected at least 0x18 (bad value)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("guided.bin", c.body);
    Outcome made = Emu("mkfv -o bad.fv --file " + board14 + " --raw table.aml --section GUID_DEFINED:guided.bin");
    // mkfv has to accept the damaged section body, or there would be no volume for run and inspect
    // to refuse.
    ASSERT_EQ(made.exit, 0) << made.err;
    Write("s.toml", "volumes = [\"bad.fv\"]\n");
    Outcome run = Emu("run --scenario s.toml");
    ExpectBadInput(run, c.reason);
    EXPECT_EQ(run.err.rfind("quorvalin-emu run: ", 0), 0u) << run.err;
    Outcome inspect = Emu("inspect bad.fv");
    EXPECT_EQ(inspect.exit, 2);
    // Cuts off the command's prefix and keeps the rest, final newline included, so the comparison
    // below demands the same reason from inspect to the last byte.
    const std::string reason = run.err.substr(run.err.find("bad.fv: "));
    EXPECT_EQ(inspect.err, "quorvalin-emu inspect: " + reason);
  }

  // Two files of one name, which mkfv refuses to write: made by renaming one.
  const std::string other = "0A6A8929-E21C-4293-883B-425EB8013A2E";
  ASSERT_EQ(Emu("mkfv -o twice.fv --file " + board14 + " --raw table.aml --file " + other + " --raw table.aml").exit,
            0);
  std::string twice = Slurp(dir / "twice.fv");
  // The last 8 bytes of a GUID are stored in the order they are written. The pattern ends in 2E,
  // so it finds the second file and not the first, whose name ends in 2D.
  const size_t tail = twice.find(std::string("\x88\x3B\x42\x5E\xB8\x01\x3A\x2E", 8));  // the name's last 8 bytes
  ASSERT_NE(tail, std::string::npos);
  twice[tail + 7] = '\x2D';
  // The file header's bytes have to add up to zero modulo 256. The name byte went from 0x2E to
  // 0x2D, one less, so the checksum byte goes up by one; otherwise the bad checksum could be
  // reported in place of the duplicate name.
  twice[tail + 8] = static_cast<char>(twice[tail + 8] + 1);  // IntegrityCheck.Header follows the name
  Write("twice.fv", twice);
  Write("s.toml", "volumes = [\"twice.fv\"]\n");
  // 0xa6a8929 is the first 32-bit group of the GUID, 0A6A8929, printed without its leading zero.
  ExpectBadInput(Emu("run --scenario s.toml"), ": stored 0xa6a8929, also used at offset 0x48 (duplicate)");
  Outcome inspect = Emu("inspect twice.fv");  // the tree up to the fault on stdout, the reason on stderr
  EXPECT_EQ(inspect.exit, 2);
  EXPECT_THAT(inspect.err, HasSubstr("quorvalin-emu inspect: twice.fv: file Name at offset 0x1a8: stored 0xa6a8929, "
                                     "also used at offset 0x48 (duplicate)"));
}

TEST_F(CliTest, BadScenariosAreBadInput) {
  Write("unknown.toml", "[board]\ncolour = \"blue\"\n");
  // The line is that of the offending key, not of the table heading above it.
  ExpectBadInput(Emu("run --scenario unknown.toml"), "unknown.toml:2: board.colour: unknown key");
  Write("syntax.toml", "volumes = [\n");
  // Just the file name and colon are pinned, not the wording of the syntax error.
  ExpectBadInput(Emu("run --scenario syntax.toml"), "syntax.toml:");
  Write("type.toml", "entry_tpl = [1]\n");
  ExpectBadInput(Emu("run --scenario type.toml"), "entry_tpl: must be an integer");
  Write("fail.toml", "[[fail]]\nservice = \"Teleport\"\nstatus = 1\n");
  ExpectBadInput(Emu("run --scenario fail.toml"), "Teleport");
  ExpectBadInput(Emu("run --scenario nowhere.toml"), "nowhere.toml: scenario file not found");
  ExpectBadInput(Emu("run --frobnicate"), "frobnicate");
  ExpectBadInput(Emu("launch"), "launch");

  // Meaning checked too, in the one form FILE:LINE: KEY: reason.
  const struct {
    const char* toml;
    const char* message;
  } cases[] = {
      {"[[fail]]\nservice = \"ReadSection\"\nstatus = \"EFI_SUCCESS\"\n",
       "quorvalin-emu run: m.toml:3: fail[0].status: EFI_SUCCESS is not an error or warning ReadSection returns"},
      {"[board.cost]\ninstruction_ps = 0\n",
       "quorvalin-emu run: m.toml:2: board.cost.instruction_ps: must be at least 1"},
      {"[board]\ncmos_print_level = 0x40\n[board.cmos]\n0x7A = 0\n",
       "quorvalin-emu run: m.toml:4: board.cmos.0x7A: conflicts with board.cmos_print_level at line 2"},
  };
  for (const auto& c : cases) {
    // The emulator replaces ${build} when it reads the scenario; neither C++ nor the shell touches
    // it, because it is written to a file. The added first line moves each snippet down by one, so
    // these runs check the form of the refusal and not its text.
    Write("m.toml", std::string("volumes = [\"${build}/Boards/sample.fv\"]\n") + c.toml);
    // The lines above count from the volumes line.
    ExpectBadInput(Emu("run --scenario m.toml"), "");
  }
  Write("m.toml", "[[fail]]\nservice = \"ReadSection\"\nstatus = \"EFI_SUCCESS\"\n");
  Outcome o = Emu("run --scenario m.toml");
  ExpectBadInput(o, cases[0].message);
  Write("m.toml", "[board.cost]\ninstruction_ps = 0\n");
  ExpectBadInput(Emu("run --scenario m.toml"), cases[1].message);
  Write("m.toml", "[board]\ncmos_print_level = 0x40\n[board.cmos]\n0x7A = 0\n");
  ExpectBadInput(Emu("run --scenario m.toml"), cases[2].message);
}

TEST_F(CliTest, DirectoriesAndUnusableOutputsAreBadInput) {
  fs::create_directories(dir / "folder");
  Write("t.bin", "tabledata");
  const std::string guid = "0A6A8929-E21C-4293-883B-425EB8013A2D";
  ExpectBadInput(Emu("mkfv -o made.fv --file " + guid + " --raw folder"), "folder: is a directory, not a regular file");
  ExpectBadInput(Emu("inspect folder"), "folder: is a directory, not a regular file (volume file wanted)");
  // The same GUID for two files is refused by mkfv itself; a volume with such a pair has to be
  // patched together by hand, as the volume test above does.
  ExpectBadInput(Emu("mkfv -o made.fv --file " + guid + " --raw t.bin --file " + guid + " --raw t.bin"),
                 "file " + guid + " is given twice");
  // None of the refused mkfv calls may leave an output file behind.
  EXPECT_FALSE(fs::exists(dir / "made.fv"));

  // Refused before the run: nothing on stdout.
  ExpectBadInput(Emu("run --tables t.bin"), "quorvalin-emu run: t.bin: --tables wants a directory, and this is a file");
}

// --tables writes into a new or empty directory, or one holding only the
// table files of an earlier run, which it removes and names.
TEST_F(CliTest, TablesDirectoryHoldsOnlyThisRunsTables) {
  // The directory does not exist yet, so this also covers its creation.
  ASSERT_EQ(Emu("run --tables t").exit, 0);
  // Reads the directory afresh at each call. The names are sorted because a directory iterator
  // promises no order, and the lists are compared as a whole.
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir / "t")) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> first = names();
  ASSERT_EQ(first.size(), 3u);

  // Follows the naming pattern of a table file (number, signature, table name), so the next run
  // takes it for an earlier run's output although its content is no table.
  std::ofstream(dir / "t" / "07-SSDT-OLDTABLE.aml") << "stale";
  Outcome again = Emu("run --tables t");
  EXPECT_EQ(again.exit, 0) << again.err;
  // Four are the three tables of the first run plus the stale one. The name in brackets is the
  // first in sorted order.
  EXPECT_EQ(again.err, "quorvalin-emu run: t: removed 4 table file(s) of an earlier run (00-SSDT-B14REAR2.aml, ...)\n");
  EXPECT_EQ(names(), first);

  // One foreign file is enough to refuse the directory, even with table files beside it.
  Write("t/notes.txt", "mine");
  ExpectBadInput(Emu("run --tables t"),
                 "t: --tables writes into an empty or new directory, and this one holds "
                 "\"notes.txt\", which no earlier run wrote");
  // The three tables and notes.txt: the refusal has to come before any clearing of old tables.
  EXPECT_EQ(names().size(), 4u) << "nothing removed";
}

// Waveform and timeline outputs: written beside the summary; a debug file
// that cannot serve is bad input before the run.
TEST_F(CliTest, VcdAndTimelineOutputs) {
  Outcome o = Emu("run --vcd run.vcd --timeline run.json");
  ASSERT_EQ(o.exit, 0) << o.err;
  // In VCD this declares a one-bit wire whose short identifier is "!", carrying the transmit line
  // of the first serial port.
  EXPECT_THAT(Slurp(dir / "run.vcd"), HasSubstr("$var wire 1 ! uart_0x3F8_tx $end"));
  auto timeline = nlohmann::json::parse(Slurp(dir / "run.json"));
  EXPECT_TRUE(timeline["otherData"]["functions"].get<bool>()) << "the debug link beside the image is used";

  ExpectBadInput(Emu("run --timeline run.json --debug-file missing.efi"), "missing.efi: debug file not found");
  // The image exists and can be read, but it has no debug information of its own, so this reaches
  // a later check than the missing file does.
  ExpectBadInput(Emu("run --timeline run.json --debug-file '" + (build / "Quorvalin.efi").string() + "'"),
                 "debug file has no DWARF function ranges");
  o = Emu("run --vcd no-such-dir/run.vcd");
  EXPECT_EQ(o.exit, 2) << o.err;
  EXPECT_THAT(o.err, HasSubstr("no-such-dir/run.vcd: cannot write"));
}

// The register window may sit anywhere the machine has no RAM, at any
// 256-byte boundary its BAR can hold; over RAM it could never be reached.
TEST_F(CliTest, RegisterWindowPlacement) {
  // The refused ranges show a window of 16 MiB: 0x400000 + 0x1000000 - 1 = 0x13FFFFF. The last
  // case starts below RAM, which begins at 0x1000, but runs up to 0x10000FF and so across it. The
  // accepted values ending in 0x100 prove that 256-byte alignment is enough for a window of that
  // size.
  const struct {
    const char* bar;
    int exit;
    const char* message;
  } cases[] = {
      {"0x10000000", 0, ""},
      {"0x10000100", 0, ""},
      {"0x90000100", 0, ""},
      {"0x00400000", 2, "board: memory range 0x400000-0x13FFFFF overlaps guest RAM 0x1000-0x20FFFFF"},
      {"0x00000100", 2, "board: memory range 0x100-0x10000FF overlaps guest RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar);
    Write("w.toml",
          std::string("volumes = [\"${build}/Boards/sample.fv\"]\n[board]\nregister_window_bar = ") + c.bar + "\n");
    Outcome o = Emu("run --scenario w.toml");
    if (c.exit == 0) {
      EXPECT_EQ(o.exit, 0) << o.err;
      // A zero exit code alone would not show that the guest's work got done with the window
      // moved, so the installed tables are counted too.
      EXPECT_THAT(o.out, HasSubstr("Installed ACPI tables: 3"));
    } else {
      ExpectBadInput(o, std::string("w.toml: ") + c.message);
    }
  }
}

// Every way in for a file: a device, a FIFO, a directory or a file past
// its kind's limit is refused at once, naming the path and the limit,
// whichever command and option reads it.
TEST_F(CliTest, InputsMustBeRegularFilesWithinTheirLimit) {
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait forever and hang
  // the test; the refusal has to come first.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  // Write returns the path, which lets the file be created and stretched in one statement. The ull
  // suffix matters: 3 << 30 is 3221225472 and does not fit in an int.
  fs::resize_file(Write("big.fv", ""), 3ull << 30);  // sparse: no disk used
  // 17 MiB, or 17825792 bytes, is one MiB over the limit for images.
  fs::resize_file(Write("big.efi", ""), 17ull << 20);
  // Starts with a space because it is appended directly to "mkfv".
  const std::string file = " -o made.fv --file 0A6A8929-E21C-4293-883B-425EB8013A2D";
  // The last two cases reach the same check through a path inside a scenario, so their message
  // also carries the scenario's line and key. The scenario files they name are written below,
  // before the loop runs.
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"inspect /dev/zero", "/dev/zero: is a character device, not a regular file (volume file wanted)"},
      {"inspect fifo", "fifo: is a FIFO, not a regular file (volume file wanted)"},
      {"inspect big.fv", "big.fv: volume file of 3221225472 bytes is larger than the 64 MiB limit for volume files"},
      {"mkfv" + file + " --raw /dev/zero", "/dev/zero: is a character device, not a regular file (section contents"},
      {"mkfv" + file + " --section RAW:/dev/urandom", "/dev/urandom: is a character device"},
      {"mkfv -o made.fv --ffs fifo", "fifo: is a FIFO, not a regular file (FFS file wanted)"},
      {"mkfv" + file + " --raw big.fv", "big.fv: section contents file of 3221225472 bytes is larger than the 64 MiB"},
      {"run --image fifo", "fifo: is a FIFO, not a regular file (image file wanted)"},
      {"run --image big.efi", "big.efi: image file of 17825792 bytes is larger than the 16 MiB limit for image files"},
      {"run --scenario /dev/zero", "/dev/zero: is a character device, not a regular file (scenario file wanted)"},
      {"run --scenario folder", "folder: is a directory, not a regular file (scenario file wanted)"},
      {"run --timeline t.json --debug-file /dev/zero", "/dev/zero: is a character device, not a regular file (debug"},
      {"run --coverage c.info --debug-file fifo", "fifo: is a FIFO, not a regular file (debug file wanted)"},
      {"coverage -o c.info --debug-file big.fv m.toml", "big.fv: debug file of 3221225472 bytes is larger than"},
      {"run --scenario volume.toml", "volume.toml:1: volumes[0]: \"/dev/zero\": is a character device"},
      {"run --scenario image.toml", "image.toml:1: image: \"fifo\": is a FIFO, not a regular file"},
  };
  // An empty scenario, there to give the coverage command its required argument.
  Write("m.toml", "");
  Write("volume.toml", "volumes = [\"/dev/zero\"]\n");
  Write("image.toml", "image = \"fifo\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ExpectBadInput(Emu(c.args), c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "made.fv"));
}

// Every output is closed and checked: a device that takes no bytes is bad
// input naming it, not a run that says it wrote the file.
TEST_F(CliTest, OutputsThatCannotBeWrittenAreBadInput) {
  Write("t.bin", "tabledata");
  // /dev/full accepts an open but fails each write with "No space left on device". Output is
  // usually buffered, so a small file may not fail until it is flushed or closed. The explicit
  // std::string around the literals gives the braced list a single element type.
  for (const std::string& args :
       {std::string("run --report /dev/full"), std::string("run --trace /dev/full"), std::string("run --vcd /dev/full"),
        std::string("run --timeline /dev/full"), std::string("run --acpidump /dev/full"),
        std::string("run --coverage /dev/full"),
        "coverage -o /dev/full '" + (build / "../Boards/Board14/scenario.toml").string() + "'",
        std::string("mkfv -o /dev/full --file 0A6A8929-E21C-4293-883B-425EB8013A2D --raw t.bin")}) {
    SCOPED_TRACE(args);
    Outcome o = Emu(args);
    // The checks are spelled out instead of using ExpectBadInput, which would also demand an empty
    // stdout.
    EXPECT_EQ(o.exit, 2) << o.err;
    // The newline in the pattern makes the system's reason the end of the line.
    EXPECT_THAT(o.err, HasSubstr(": /dev/full: cannot write: No space left on device\n"));
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

// File offset and size of the image section `name`, long names read
// through the COFF string table (PE/COFF 4, "Section Table").
std::pair<size_t, size_t> SectionOf(const std::string& image, const std::string& name) {
  const size_t coff = Get32(image, 0x3C) + 4;
  const size_t count = Get32(image, coff + 2) & 0xFFFF;
  // The string table has no pointer of its own: it follows the symbol table, whose entries are 18
  // bytes each.
  const size_t strings = Get32(image, coff + 8) + Get32(image, coff + 12) * 18;
  const size_t first = coff + 20 + (Get32(image, coff + 16) & 0xFFFF);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = first + i * 40;
    std::string stored = image.substr(at, 8);
    // A short name is padded with NULs, but one of exactly 8 characters has no terminator, hence
    // the two cases.
    stored.resize(stored.find('\0') == std::string::npos ? stored.size() : stored.find('\0'));
    // A name that does not fit in 8 bytes is stored as a slash and a decimal offset into the
    // string table. ".debug_info" has 11 characters, so it is found this way.
    if (stored[0] == '/') stored = image.c_str() + strings + std::stoul(stored.substr(1));
    // PointerToRawData and SizeOfRawData, in that order.
    if (stored == name) return {Get32(image, at + 20), Get32(image, at + 16)};
  }
  return {0, 0};
}

// A debug file serves only its own image, and only whole: another image's
// and a damaged one are refused before the run in one line; names that
// are not UTF-8 still give a valid timeline.
TEST_F(CliTest, DebugFilesMustBeTheImagesAndReadable) {
  const std::string debug = Slurp(build / "Quorvalin.debug.efi");
  const auto [info, infoSize] = SectionOf(debug, ".debug_info");
  const auto [line, lineSize] = SectionOf(debug, ".debug_line");
  // Fails when the section was not found and also keeps the loops below inside it: they write up
  // to 0x400 and 0x200.
  ASSERT_GT(infoSize, 0x400u);
  ASSERT_GT(lineSize, 0x200u);
  std::string units = debug, lines = debug;
  // XOR with a nonzero value changes each byte it touches, whatever it was. The start of the
  // section stays intact, so the damage lies further in and is not at its first bytes.
  for (size_t i = 0x100; i < 0x400; ++i) units[info + i] ^= 0x5A;
  for (size_t i = 0x10; i < 0x200; ++i) lines[line + i] ^= 0xA5;
  Write("units.debug.efi", units);
  Write("lines.debug.efi", lines);
  // Damaged units are tried with the timeline and damaged lines with the coverage.
  for (const std::string& args : {std::string("run --timeline t.json --debug-file units.debug.efi"),
                                  std::string("run --coverage c.info --debug-file lines.debug.efi")}) {
    SCOPED_TRACE(args);
    ExpectBadInput(Emu(args), "debug file's DWARF is damaged (");
  }
  // This second image's debug file may not have been built; the case is skipped then.
  if (fs::exists(build / "Quorvalin-PciSerial.debug.efi")) {
    ExpectBadInput(
        Emu("run --timeline t.json --debug-file '" + (build / "Quorvalin-PciSerial.debug.efi").string() + "'"),
        "Quorvalin-PciSerial.debug.efi: not the debug file of " + (build / "Quorvalin.efi").string() +
            ": its .text section differs from the image's at section offset 0x");
  }

  // The entry's name, its first two letters made bytes that are no UTF-8.
  const auto [strings, stringsSize] = SectionOf(debug, ".debug_str");
  std::string named = debug;
  // The explicit length of 17 keeps the terminating NUL in the pattern (16 letters and the NUL),
  // so a longer name that merely begins this way does not match.
  const size_t entry = named.find(std::string("DriverImageEntry\0", 17), strings);
  // Also catches a failed search, because npos is larger than any offset.
  ASSERT_LT(entry, strings + stringsSize);
  // Neither 0xFF nor 0xC0 can occur in valid UTF-8. The name keeps its length, so the offsets of
  // the other strings stay right.
  named[entry] = '\xFF';
  named[entry + 1] = '\xC0';
  Write("names.debug.efi", named);
  Outcome o = Emu("run --timeline t.json --debug-file names.debug.efi");
  ASSERT_EQ(o.exit, 0) << o.err;
  auto timeline = nlohmann::json::parse(Slurp(dir / "t.json"));
  // EF BF BD is the replacement character U+FFFD. There is one for each bad byte, followed by the
  // rest of the name without its "Dr". The parse above would already have thrown on raw invalid
  // bytes.
  EXPECT_THAT(timeline.dump(), HasSubstr("\xEF\xBF\xBD\xEF\xBF\xBDiverImageEntry"));
}

// Names a volume gives are escaped before they reach the terminal.
TEST_F(CliTest, InspectEscapesControlCharactersOfNames) {
  Write("t.bin", "tabledata");
  // The shell's printf turns \033 into a real escape character and \a, \r and \n into control
  // characters. The newline survives the command substitution because it is not at the end, where
  // the shell would strip it.
  ASSERT_EQ(Emu("mkfv -o n.fv --file 0A6A8929-E21C-4293-883B-425EB8013A2D --raw t.bin --ui \"$(printf "
                "'a\\033[2Jb\\a\\r\\nc')\"")
                .exit,
            0);
  Outcome o = Emu("inspect n.fv");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\"a\\x1B[2Jb\\x07\\r\\nc\""));
  // The escaped form being present does not rule out a raw copy elsewhere in the listing, so the
  // escape character itself is searched for too.
  EXPECT_EQ(o.out.find('\x1B'), std::string::npos);
}

TEST_F(CliTest, AHungGuestExitsWithThreeNamingTheInstruction) {
  // 5000 instructions are too few for the sample board to finish, so this stands in for a guest
  // that loops.
  Write("hang.toml", "volumes = [\"${build}/Boards/sample.fv\"]\ninstruction_budget = 5000\n");
  Outcome o = Emu("run --scenario hang.toml --report r.json");
  EXPECT_EQ(o.exit, 3);
  EXPECT_THAT(o.err, HasSubstr("instruction budget of 5000 exhausted at instruction 0x"));
  EXPECT_THAT(o.out, HasSubstr("Entry did not return (hang)"));
  // The report is written for a hang too. Its status is null because the entry point returned
  // nothing, and exit_code repeats the process's own code.
  auto report = nlohmann::json::parse(Slurp(dir / "r.json"));
  EXPECT_TRUE(report["status"].is_null());
  EXPECT_EQ(report["exit_code"], 3);
}

// A hang in a wait on a device says where the loop is (innermost function
// and line, then what it was inlined into) and what it polls: which
// register of which port, how often, and the value it keeps reading.
TEST_F(CliTest, AHangInAWaitNamesTheLoopAndThePortItPolls) {
  // Every LSR poll a bus cycle: the budget runs out inside a wait for the line.
  Write("wait.toml",
        "volumes = [\"${build}/Boards/sample.fv\"]\ninstruction_budget = 20000\n"
        "[board]\ncmos_print_level = 0x80000042\ncost = { event_driven_waits = false }\n");
  Outcome o = Emu("run --scenario wait.toml");
  EXPECT_EQ(o.exit, 3);
  EXPECT_THAT(o.err, HasSubstr("exhausted at instruction 0x"));
  EXPECT_THAT(o.err, HasSubstr(", in WaitForLineStatus Library/SerialConsole/SerialConsole.cpp:"));
  // 0x3FD is the port's base 0x3F8 plus 5, the offset of the line status register.
  EXPECT_THAT(o.err, HasSubstr("; polling port 0x3FD (LSR of the UART at 0x3F8): 64 of the last 64 accesses read it, "
                               "one every 1.0"));
  // Split from the text above so that the remaining digits of the interval stay open, as does the
  // value read.
  EXPECT_THAT(o.err, HasSubstr(" us, each 0x"));
}

TEST_F(CliTest, VolumeCommandsAreReachable) {
  Outcome o = Emu("inspect '" + (build / "Boards" / "sample.fv").string() + "'");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("0A6A8929-E21C-4293-883B-425EB8013A2D"));
  Write("t.bin", "tabledata");
  o = Emu("mkfv -o made.fv --file 0A6A8929-E21C-4293-883B-425EB8013A2D --raw t.bin");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_TRUE(fs::exists(dir / "made.fv"));
}


// --version answers, and every command's --help names what each option
// takes: FILE, DIR, GUID... (not CLI11's TEXT), and shows no flag default.
TEST_F(CliTest, VersionAndHelpSayWhatTheyTake) {
  Outcome version = Emu("--version");
  EXPECT_EQ(version.exit, 0) << version.err;
  // An exact match, so nothing else may be printed with the version.
  EXPECT_EQ(version.out, std::string("quorvalin-emu ") + QV_VERSION + "\n");

  // The two spaces after --no-guards are deliberate: they show that padding follows the flag
  // directly, with no argument type in between.
  const struct {
    const char* command;
    std::vector<std::string> options;
  } cases[] = {
      {"run", {"--image FILE", "--scenario FILE", "--report FILE", "--tables DIR", "--gdb [HOST:]PORT", "--no-guards  "}},
      {"qemu", {"--work-dir DIR", "--firmware FILE", "--gdb-commands FILE", "--kernel FILE"}},
      {"mkfv", {"-o,--output FILE", "--file GUID", "--section TYPE:FILE", "--ui NAME", "--depex TEXT"}},
      {"inspect", {"FILE REQUIRED"}},
      {"coverage", {"FILE ... REQUIRED", "--debug-file FILE"}},
      {"fuzz", {"--corpus DIR", "--findings DIR"}},
      {"bench", {"--planted-image FILE"}},
      {"sweep", {"--scenario FILE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome help = Emu(std::string(c.command) + " --help");
    EXPECT_EQ(help.exit, 0) << help.err;
    for (const std::string& option : c.options) {
      EXPECT_THAT(help.out, HasSubstr(option));
    }
    EXPECT_THAT(help.out, Not(HasSubstr("{false}")));
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      // The leading space matches TEXT as a separate word after an option. A line with it passes
      // just for --depex and --append, so a new option without a type name of its own fails here
      // and prints its line.
      if (line.find(" TEXT") != std::string::npos) {  // only text itself: an expression, a command line
        EXPECT_TRUE(line.find("--depex TEXT") != std::string::npos || line.find("--append TEXT") != std::string::npos)
            << line;
      }
    }
  }
}

}  // namespace
