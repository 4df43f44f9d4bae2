// qv-stale-checksum IN.aml OUT.aml: copies an ACPI table and leaves its
// Checksum byte (offset 9, ACPI 6.5, 5.2.6) off by 0x11, as a table edited
// after its checksum was computed would be. Firmware that installs the
// table must recompute the checksum; the sample volume carries one such
// table to show that it does.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kChecksumOffset = 9;
constexpr size_t kHeaderSize = 36;
constexpr unsigned kStaleDelta = 0x11;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv-stale-checksum IN.aml OUT.aml\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in || table.size() < kHeaderSize) {
    std::fprintf(stderr, "qv-stale-checksum: %s is not an ACPI table (cannot read 36 header bytes)\n", argv[1]);
    return 2;
  }
  unsigned sum = 0;
  for (unsigned char byte : table) {
    sum += byte;
  }
  // The right byte brings the sum to 0 mod 256: (256 - sum of the others) mod 256.
  const unsigned right = (0x100 - ((sum - table[kChecksumOffset]) & 0xFF)) & 0xFF;
  table[kChecksumOffset] = static_cast<unsigned char>((right + kStaleDelta) & 0xFF);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "qv-stale-checksum: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
