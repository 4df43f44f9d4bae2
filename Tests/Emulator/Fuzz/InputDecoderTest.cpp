// The fuzzer's input decoding: zeros are the base scenario, the same bytes
// give the same scenario, and whatever the bytes, the scenario is one the
// firmware takes and a scenario file can say (written and read back whole).
#include <Fuzz/InputDecoder.h>

#include <Firmware/ScenarioEncoder.h>
#include <Firmware/Volumes.h>
#include <Scenario/ScenarioWriter.h>

#include <gtest/gtest.h>

#include <random>

namespace qv::emu::fuzz {
namespace {

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
constexpr Guid kBoard14TableFile{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};

const Scenario& Base() {
  static const Scenario base = LoadScenario(kSource / "Boards/Board14/scenario.toml", ScenarioContext{kBuild, kSource});
  return base;
}

// The text a scenario is written as, volumes by their bytes' size and sum.
std::string Text(const Scenario& s) {
  return ScenarioToml(s, [](size_t, const VolumeConfig& v) {
    uint64_t sum = 0;
    for (uint8_t b : v.bytes) sum = sum * 131 + b;
    return std::to_string(v.bytes.size()) + "-" + std::to_string(sum);
  });
}

// Written with its volumes as files, then read back.
Scenario RoundTrip(const Scenario& s, const std::filesystem::path& dir) {
  std::filesystem::path file = WriteScenarioFiles(s, dir, "case");
  return LoadScenario(file, ScenarioContext{kBuild, kSource});
}

void Encode(const Scenario& s) {
  FirmwareRunInputs inputs;
  inputs.config = &s.firmware;
  std::vector<uint8_t> image(64);
  inputs.image = &image;
  EncodeScenario(inputs);
}

TEST(InputDecoderTest, ZerosAndTheEmptyInputAreTheBase) {
  EXPECT_EQ(Text(DecodeScenario({}, Base())), Text(Base()));
  std::vector<uint8_t> zeros(300);
  EXPECT_EQ(Text(DecodeScenario(zeros, Base())), Text(Base()));
}

TEST(InputDecoderTest, SectionsGetTheLengthTheirModeSays) {
  // flags, then no failures, then 3 sections: raw of 16 bytes with Length
  // = size; raw of 16 with Length = size - 4; raw of 12 with size + 1 + 7.
  std::vector<uint8_t> input = {0, 0, 0, 3, 0x00, 16, 0, 0};
  input.insert(input.end(), 16, 0xAA);
  input.insert(input.end(), {0x00, 16, 0, 1, 4});
  input.insert(input.end(), 16, 0xBB);
  input.insert(input.end(), {0x00, 12, 0, 3, 7});
  input.insert(input.end(), 12, 0xCC);
  Scenario s = DecodeScenario(input, Base());
  ASSERT_EQ(s.firmware.volumes.size(), 1u);
  Volume volume(s.firmware.volumes[0]);
  const uint32_t expected[] = {16, 12, 20};
  for (uint64_t i = 0; i < 3; ++i) {
    auto section = volume.FindSection(kBoard14TableFile, formats::kSectionRaw, i);
    ASSERT_TRUE(section) << "section " << i;
    uint32_t length = (*section)[4] | ((*section)[5] << 8) | ((*section)[6] << 16) | ((*section)[7] << 24);
    EXPECT_EQ(length, expected[i]) << "section " << i;
  }
  EXPECT_FALSE(volume.FindSection(kBoard14TableFile, formats::kSectionRaw, 3));
}

// After the sections: calls of the catalogue's members with what a
// conforming caller passes (This, an out-cell or NULL, a value).
TEST(InputDecoderTest, TheLastGroupIsCallsAfterTheEntry) {
  namespace sf = contract::scenario;
  std::vector<uint8_t> input = {0, 0, 0, 0, 2, 0, 1, 1, 0x40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  Scenario s = DecodeScenario(input, Base());
  const std::vector<AfterEntryCall> expected = {
      {0, 1, sf::Lookup::kImageHandle, {{sf::Argument::kThis, 0}, {sf::Argument::kValue, 0x100000040ull}}},
      {0, 0, sf::Lookup::kLocateProtocol, {{sf::Argument::kThis, 0}, {sf::Argument::kValue, 0}}},
  };
  EXPECT_EQ(s.firmware.afterEntry, expected);
  input.back() = 0;  // the out-cell, not NULL
  EXPECT_EQ(DecodeScenario(input, Base()).firmware.afterEntry[1].arguments[1].kind, sf::Argument::kOutCell);
}

TEST(InputDecoderTest, AnyInputIsADeterministicScenarioTheFirmwareTakesAndAFileHolds) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-decoder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 random(14);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> input(random() % 700);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    // Flag bytes with every option on now and then.
    if (i % 3 == 0 && input.size() >= 2) input[0] = input[1] = 0xFF;
    Scenario s = DecodeScenario(input, Base());
    ASSERT_EQ(Text(s), Text(DecodeScenario(input, Base()))) << "input " << i;
    ASSERT_NO_THROW(Encode(s)) << "input " << i;
    Scenario back = RoundTrip(s, dir);
    ASSERT_EQ(Text(back), Text(s)) << "input " << i;
    ASSERT_EQ(back.firmware.volumes.size(), s.firmware.volumes.size());
    for (size_t v = 0; v < s.firmware.volumes.size(); ++v) {
      ASSERT_EQ(back.firmware.volumes[v].bytes, s.firmware.volumes[v].bytes) << "input " << i << " volume " << v;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::emu::fuzz
