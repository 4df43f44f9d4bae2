// The firmware's dispatcher on the emulator: the shipped driver file from
// board14.fv against the direct run, producers that come late or never,
// two real images started in dependency order, BEFORE/AFTER/SOR and every
// class of malformed expression.
#include <DispatchCases.h>

#include <Firmware/Status.h>
#include <Machine/Machine.h>
#include <Report/Report.h>
#include <Volume/GuidText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace qv::emu {
namespace {

namespace dc = dispatch_cases;

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
const std::filesystem::path kProducerImage = QV_PRODUCER_IMAGE;

const std::vector<uint8_t>& Image() {
  // Read once, on the first call, and shared by the tests after that; callers get a reference to
  // the same bytes.
  static const auto image = dc::ReadBytes(kBuild / "Quorvalin.efi");
  return image;
}

const std::vector<uint8_t>& Producer() {
  static const auto image = dc::ReadBytes(kProducerImage);
  return image;
}

RunResult Boot(const std::string& text, const std::vector<std::vector<uint8_t>>& volumes = {}) {
  Scenario s = ParseScenario(text, "case.toml", kBuild, ScenarioContext{kBuild, kSource});
  for (const auto& v : volumes) s.firmware.volumes.push_back(VolumeConfig{"case.fv", v});
  RunResult r = RunMachine(s, Image(), "Quorvalin.efi");
  // Either the entry returned, or it was never called (a driver not dispatched).
  EXPECT_TRUE(r.stop == StopKind::Returned || r.stop == StopKind::NotStarted) << r.stopMessage;
  return r;
}

// board14.fv, dispatched, with the driver's messages on; extra TOML tables may follow.
const char* const kBoard14 =
    "volumes = [\"${build}/Boards/board14.fv\"]\ndispatch = true\n[board]\ncmos_print_level = 0x80000042\n";
// The table files alone; the driver files come from the test's own volume.
const char* const kTablesOnly =
    "volumes = [\"${build}/Boards/sample.fv\"]\ndispatch = true\n[board]\ncmos_print_level = 0x80000042\n";

bool AllChecksumsRight(const RunResult& r) {
  // True for an empty list as well, so the callers also check the number of tables.
  return std::all_of(r.tables.begin(), r.tables.end(), [](const InstalledTable& t) { return t.checksumOk; });
}

std::vector<std::string> Texts(const std::vector<Guid>& guids) {
  std::vector<std::string> out;
  for (const auto& g : guids) out.push_back(g.ToString());
  return out;
}

// Where in the call log each image's first call is: the order they ran in.
size_t FirstCall(const RunResult& r, const std::string& service) {
  // Gives the size of the call log when the service was never called. Such a service therefore
  // compares as later than those that were, and OrderTest uses the value to show that a producer
  // did not run.
  auto at =
      std::find_if(r.calls.begin(), r.calls.end(), [&](const ServiceCallRecord& c) { return c.service == service; });
  return static_cast<size_t>(at - r.calls.begin());
}

TEST(Dispatch, Board14VolumeBootsAsTheDirectRunDoes) {
  RunResult direct = Boot("volumes = [\"${build}/Boards/sample.fv\"]\n[board]\ncmos_print_level = 0x80000042\n");
  RunResult r = Boot(kBoard14);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0u);
  ASSERT_EQ(r.tables.size(), 3u);
  EXPECT_TRUE(AllChecksumsRight(r));
  for (size_t i = 0; i < r.tables.size(); ++i) EXPECT_EQ(r.tables[i].bytes, direct.tables[i].bytes);
  EXPECT_EQ(r.uartText, direct.uartText);
  EXPECT_FALSE(r.uartText[0].empty());
  // Only image instructions are counted, so the clock is the direct run's.
  EXPECT_EQ(r.guestInstructions, direct.guestInstructions);
  EXPECT_EQ(r.emulatedPicoseconds, direct.emulatedPicoseconds);

  ASSERT_EQ(r.dispatch.size(), 1u);
  const DispatchedDriver& d = r.dispatch[0];
  EXPECT_EQ(d.uiName, "Quorvalin");
  EXPECT_EQ(volume::GuidText(dc::kModuleFile), d.name.ToString().substr(1, 36));
  EXPECT_EQ(d.depex, dc::kModuleDepex);
  EXPECT_TRUE(d.started);
  EXPECT_EQ(d.pass, 1u);
  EXPECT_EQ(d.base, r.image.base);
  EXPECT_EQ(r.dispatchPasses, 2u);  // the second starts nothing

  std::ostringstream summary;
  WriteSummary(r, summary);
  // The summary names each GUID the catalogue knows.
  const std::string namedDepex = std::string("PUSH ") + dc::kAcpiTableProtocol + " (ACPI Table) PUSH " +
                                 dc::kConfigDatabaseProtocol + " (Config Database) AND END";
  EXPECT_NE(summary.str().find("Quorvalin {6F3B2D81-5C4E-4A97-B0D2-7E19A4C85F36}\n    depex " + namedDepex +
                               "\n    started in pass 1"),
            std::string::npos)
      << summary.str();
  auto json = JsonReport(r);
  EXPECT_EQ(json["dispatch"]["drivers"][0]["depex"], dc::kModuleDepex);
  EXPECT_EQ(json["dispatch"]["drivers"][0]["status_name"], "EFI_SUCCESS");
}

// The pass counts only for cases that start, and the list of awaited protocols only for those that
// do not.
struct ProducerCase {
  const char* name;
  const char* protocols;  // the [protocols] table
  bool started;
  uint64_t pass;
  std::vector<std::string> waitingFor;
};

class ProducerTimingTest : public ::testing::TestWithParam<ProducerCase> {};

TEST_P(ProducerTimingTest, DecidesThePassOrThatTheDriverWaitsForever) {
  const ProducerCase& c = GetParam();
  RunResult r = Boot(std::string(kBoard14) + "[protocols]\n" + c.protocols);
  ASSERT_EQ(r.dispatch.size(), 1u);
  const DispatchedDriver& d = r.dispatch[0];
  EXPECT_EQ(d.started, c.started);
  if (c.started) {
    EXPECT_EQ(d.pass, c.pass);
    EXPECT_EQ(r.status, std::optional<uint64_t>(0));
    EXPECT_EQ(r.tables.size(), 3u);
    EXPECT_TRUE(AllChecksumsRight(r));
    return;
  }
  EXPECT_EQ(d.notDispatched, "waiting");
  EXPECT_EQ(Texts(d.waitingFor), c.waitingFor);
  EXPECT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.tables.empty());
  EXPECT_TRUE(r.uartText[0].empty());
  EXPECT_TRUE(r.uartText[1].empty());
  // An entry never called is an outcome of its own: not a return, no load line.
  EXPECT_EQ(r.stop, StopKind::NotStarted);
  EXPECT_EQ(r.ExitCode(), 5);
  EXPECT_EQ(JsonReport(r)["stop"], "not-started");
  EXPECT_TRUE(JsonReport(r)["image"]["base"].is_null());
  std::ostringstream summary;
  WriteSummary(r, summary);
  EXPECT_NE(summary.str().find("not dispatched: waiting for {"), std::string::npos) << summary.str();
  EXPECT_NE(summary.str().find(": not loaded (the image's driver file was not dispatched)"), std::string::npos);
  EXPECT_EQ(summary.str().find("loaded at"), std::string::npos) << summary.str();
  EXPECT_NE(summary.str().find("Entry not called: the image's driver file was not dispatched"), std::string::npos);
  for (const std::string& guid : c.waitingFor) {  // each GUID with the catalogue's name
    const bool configDb = guid.find(dc::kConfigDatabaseProtocol) != std::string::npos;
    EXPECT_NE(summary.str().find(guid + (configDb ? " (Config Database)" : " (ACPI Table)")), std::string::npos)
        << summary.str();
  }
}

// The braces match what Guid::ToString gives, since the awaited protocols are compared as text.
const std::string kConfigDb = std::string("{") + dc::kConfigDatabaseProtocol + "}";
const std::string kAcpi = std::string("{") + dc::kAcpiTableProtocol + "}";

// A late producer is absent in pass 1, so the driver's expression is false then and true in pass
// 2. When both never come, both are listed, the ACPI Table protocol first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProducerTimingTest,
    ::testing::Values(ProducerCase{"BothFirst", "", true, 1, {}},
                      ProducerCase{"ConfigDatabaseLate", "config_database = \"late\"\n", true, 2, {}},
                      ProducerCase{"AcpiTableLate", "acpi_table = \"late\"\n", true, 2, {}},
                      ProducerCase{"ConfigDatabaseNever", "config_database = false\n", false, 0, {kConfigDb}},
                      ProducerCase{
                          "BothNever", "acpi_table = false\nconfig_database = false\n", false, 0, {kAcpi, kConfigDb}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatch, LateProducerNeedsADispatchRun) {
  // The text has no dispatch setting, and without passes there is no later moment for the protocol
  // to arrive. Parsing accepts the combination; the error is raised when the machine is run.
  Scenario s = ParseScenario("volumes = [\"${build}/Boards/sample.fv\"]\n[protocols]\nconfig_database = \"late\"\n",
                             "case.toml", kBuild, ScenarioContext{kBuild, kSource});
  EXPECT_THROW(RunMachine(s, Image(), "Quorvalin.efi"), InputError);
}

TEST(Dispatch, TheProducerImageStartsFirstThoughItComesSecond) {
  auto volume = dc::DriverVolume({{dc::kModuleFile, dc::Depex(dc::kModuleDepex), Image(), "Quorvalin"},
                                  {dc::kProducerFile, dc::Depex("TRUE END"), Producer(), "ConfigDatabaseProducer"}});
  // The built-in Config Database is switched off, so the driver depends on the producer image for
  // it.
  RunResult r = Boot(std::string(kTablesOnly) + "[protocols]\nconfig_database = false\n", {volume});
  ASSERT_EQ(r.dispatch.size(), 2u);
  // The results are listed in the order of the files in the volume and not in the order of
  // starting, so entry 0 started in pass 2 and entry 1 in pass 1.
  EXPECT_EQ(r.dispatch[0].uiName, "Quorvalin");
  EXPECT_EQ(r.dispatch[0].pass, 2u);
  EXPECT_EQ(r.dispatch[1].uiName, "ConfigDatabaseProducer");
  EXPECT_EQ(r.dispatch[1].pass, 1u);
  EXPECT_EQ(r.dispatch[1].status, std::optional<uint64_t>(0));
  EXPECT_NE(r.dispatch[0].base, r.dispatch[1].base);
  EXPECT_EQ(r.status, std::optional<uint64_t>(0));
  EXPECT_EQ(r.tables.size(), 3u);
  EXPECT_LT(FirstCall(r, "InstallProtocolInterface"), FirstCall(r, "InstallAcpiTable"));

  // Both drivers' instructions count: the driver's own, as alone, and the
  // producer's few.
  auto alone = dc::DriverVolume({{dc::kModuleFile, dc::Depex(dc::kModuleDepex), Image(), "Quorvalin"}});
  // This run keeps the built-in Config Database, since no producer image is there to supply it.
  // The difference between the two instruction counts is then the producer's share: more than
  // none, but under 1000.
  RunResult one = Boot(kTablesOnly, {alone});
  EXPECT_GT(r.guestInstructions, one.guestInstructions);
  EXPECT_LT(r.guestInstructions, one.guestInstructions + 1000);
}

struct OrderCase {
  const char* name;
  std::string producerDepex;  // "" for no dependency section
  bool producerFirst;         // its call comes before the driver's first
  std::string notDispatched;  // "" when started
};

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, PlacesTheProducerAroundTheDriver) {
  const OrderCase& c = GetParam();
  // Left empty, it makes a file with no dependency section at all, which is not the same as a
  // section holding an empty expression.
  std::optional<std::vector<uint8_t>> depex;
  if (!c.producerDepex.empty()) depex = dc::Depex(c.producerDepex);
  auto volume = dc::DriverVolume({{dc::kModuleFile, dc::Depex(dc::kModuleDepex), Image(), "Quorvalin"},
                                  {dc::kProducerFile, depex, Producer(), "ConfigDatabaseProducer"}});
  // The built-in Config Database stays on, so the driver can start without the producer and its
  // own status is 0 in each case. Only the producer's place varies.
  RunResult r = Boot(kTablesOnly, {volume});
  ASSERT_EQ(r.dispatch.size(), 2u);
  const DispatchedDriver& producer = r.dispatch[1];
  EXPECT_EQ(r.status, std::optional<uint64_t>(0));
  EXPECT_EQ(producer.notDispatched, c.notDispatched);
  EXPECT_EQ(producer.started, c.notDispatched.empty());
  if (producer.started) {
    // InstallProtocolInterface marks the producer and LocateProtocol the driver. The driver makes
    // no InstallProtocolInterface call itself, which the other branch confirms when the producer
    // stays out.
    EXPECT_EQ(FirstCall(r, "InstallProtocolInterface") < FirstCall(r, "LocateProtocol"), c.producerFirst);
  } else {
    EXPECT_EQ(FirstCall(r, "InstallProtocolInterface"), r.calls.size());
  }
}

const std::string kModuleText = volume::GuidText(dc::kModuleFile);

// BEFORE and AFTER name the driver's file. If the named file is not in the volumes, the producer
// has no place to go and is never started. SOR holds it back although the rest of its expression
// is TRUE, because nothing requests it. The order flag has no effect in cases that do not start.
INSTANTIATE_TEST_SUITE_P(Cases, OrderTest,
                         ::testing::Values(OrderCase{"Before", "BEFORE " + kModuleText + " END", true, ""},
                                           OrderCase{"After", "AFTER " + kModuleText + " END", false, ""},
                                           OrderCase{"BeforeAFileThatIsNotThere",
                                                     "BEFORE 01234567-89AB-CDEF-0123-456789ABCDEF END", false,
                                                     "before"},
                                           OrderCase{"ScheduleOnRequest", "SOR TRUE END", false, "on-request"},
                                           // No dependency section: the architectural protocols,
                                           // which this core provides from the start.
                                           OrderCase{"NoDependencySection", "", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class MalformedDepexTest : public ::testing::TestWithParam<dc::MalformedDepex> {};

TEST_P(MalformedDepexTest, IsNotDispatchedAndSaysWhy) {
  const dc::MalformedDepex& c = GetParam();
  // The bytes go in as they are, without the text compiler that the other tests use, because that
  // is the way to get a broken expression into the file.
  auto volume = dc::DriverVolume({{dc::kModuleFile, c.bytes, Image(), "Quorvalin"}});
  RunResult r = Boot(kTablesOnly, {volume});
  ASSERT_EQ(r.dispatch.size(), 1u);
  const DispatchedDriver& d = r.dispatch[0];
  EXPECT_FALSE(d.started);
  EXPECT_EQ(d.notDispatched, "malformed");
  EXPECT_EQ(d.detail, formats::DepexFaultText(c.fault));
  EXPECT_NE(d.depex.find(std::string("(malformed: ") + formats::DepexFaultText(c.fault)), std::string::npos) << d.depex;
  EXPECT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.tables.empty());
  EXPECT_TRUE(r.uartText[0].empty());
  // No service was called at all, so the fault was found before any image code ran.
  EXPECT_TRUE(r.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedDepexTest, ::testing::ValuesIn(dc::MalformedDepexCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two dependency sections, each well formed: which would rule is not
// defined, so the driver is not dispatched rather than one picked.
TEST(Dispatch, ADriverWithTwoDependencySectionsIsNotDispatched) {
  dc::DriverFile driver{dc::kModuleFile, dc::Depex("TRUE END"), Image(), "Quorvalin"};
  driver.depexSections = 2;
  RunResult r = Boot(kTablesOnly, {dc::DriverVolume({driver})});
  ASSERT_EQ(r.dispatch.size(), 1u);
  EXPECT_FALSE(r.dispatch[0].started);
  EXPECT_EQ(r.dispatch[0].notDispatched, "malformed");
  EXPECT_EQ(r.dispatch[0].detail, "two DXE_DEPEX sections");
  EXPECT_TRUE(r.calls.empty());
}

TEST(Dispatch, AVolumeWithoutTheImageIsBadInput) {
  // No volume is added to the table files, so the image passed to the run is in none of them.
  // Parsing stays outside the try block, so an error from it would not be taken for the expected
  // one.
  Scenario s = ParseScenario(kTablesOnly, "case.toml", kBuild, ScenarioContext{kBuild, kSource});
  try {
    RunMachine(s, Image(), "Quorvalin.efi");
    // FAIL records the failure and returns from the test, so the handler below does not swallow
    // it. The handler is there to check the message as well as the type.
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("no driver file in the volumes holds the image"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::emu
