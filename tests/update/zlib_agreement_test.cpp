// The engine's CRC-32 and gzip reading give what zlib gives on the same bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>

#include "support/temp_folder.h"
#include "update/file_manifest.h"
#include "update/inflate_file.h"
#include "update/support/gzip_member.h"

namespace duskmere {
namespace {

using test::gzipMember;

// What zlib's own gzip reader makes of one package: the bytes it inflated, and whether the stream
// ended without error. The engine is held to this.
struct ZlibReading {
  bool ok = true;
  std::string content;
};

// Reads through gzread until it returns zero or less, then asks gzerror for the stream state. A
// cut or corrupt member therefore still yields the bytes read before the fault, with ok set to
// false.
ZlibReading readWithZlib(const std::filesystem::path& package) {
  ZlibReading reading;
  gzFile file = gzopen(package.string().c_str(), "rb");
  EXPECT_NE(file, nullptr);
  char block[4096];
  for (int count; (count = gzread(file, block, sizeof block)) > 0;)
    reading.content.append(block, std::size_t(count));
  int error = Z_OK;
  gzerror(file, &error);
  reading.ok = error == Z_OK;
  gzclose_r(file);
  return reading;
}

// Starts from crc32(0, Z_NULL, 0), zlib's initial value, and prints eight upper-case hex digits.
// These tests put that same form into ListedContent and into the manifest text.
std::string zlibCrcHex(const std::string& content) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
                          uInt(content.size()));
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", crc);
  return text;
}

// Deterministic for a given seed. About one byte in seven is an arbitrary value and the rest come
// from four letters, so the data compresses, but not trivially.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = char(generator() % 7 == 0 ? generator() : 'a' + generator() % 4);
  return bytes;
}

struct PackageCase {
  const char* name;
  std::string bytes;
};

// Each case is a whole file the engine may find as a package. They cover plain bytes, members at
// compression levels 0 to 9, concatenated members, and members cut or damaged in the header, the
// data and the trailer.
std::vector<PackageCase> packageCases() {
  const std::string large = noise(700000, 1);  // several input and output buffers
  const std::string first = gzipMember("first member\n", 6);
  const std::string second = gzipMember(large, 1);
  const std::string whole = gzipMember(large, 9);
  std::string badTrailer = gzipMember("checked content", 6);
  // The gzip trailer is the CRC-32 followed by the length, so size-8 is the first CRC byte.
  // Flipping its low bit lets the data inflate fully while the check fails.
  badTrailer[badTrailer.size() - 8] ^= 0x01;
  return {
      {"empty file", ""},
      {"one plain byte", "x"},
      {"one byte that starts a gzip header", "\x1f"},
      {"plain text", "not a gzip file\n"},
      {"empty member", gzipMember("", 6)},
      {"one byte member", gzipMember("y", 6)},
      {"stored blocks", gzipMember(noise(100000, 2), 0)},
      {"large member", whole},
      {"two members", first + second},
      {"member then bytes that start no member", first + "trailing"},
      {"member then a cut header", first + "\x1f\x8b"},
      {"cut in the data", whole.substr(0, whole.size() / 2)},
      {"cut in the trailer", whole.substr(0, whole.size() - 3)},
      {"second member cut", first + second.substr(0, second.size() - 100)},
      {"header only", whole.substr(0, 10)},
      {"wrong trailer CRC", badTrailer},
  };
}

// The listed size and CRC come from zlib's reading. Where zlib succeeds, the engine must produce
// exactly zlib's bytes. Where zlib reports an error, the engine must answer CannotRead and leave
// the old target alone. In every case the ".inflating" work file must be gone.
TEST(ZlibAgreementTest, InflateAndCrcMatchZlibOnEveryPackageShape) {
  for (const auto& [name, bytes] : packageCases()) {
    SCOPED_TRACE(name);
    test::TempFolder root;
    const auto package = root / "file.bin.gz";
    const auto target = root / "file.bin";
    test::writeFile(package, bytes);
    // Written beforehand so that a refused inflate can be seen to keep the earlier file.
    test::writeFile(target, "previous");
    const ZlibReading expected = readWithZlib(package);

    const auto listed =
        ListedContent{std::int64_t(expected.content.size()), zlibCrcHex(expected.content)};
    const auto result = inflateFile(package, target, root / "file.bin.inflating", listed);

    if (expected.ok) {
      ASSERT_EQ(result, InflateResult::Inflated);
      // Compared with == inside EXPECT_TRUE, so a mismatch does not print the whole content.
      EXPECT_TRUE(test::readFile(target) == expected.content);
    } else {
      EXPECT_EQ(result, InflateResult::CannotRead);
      EXPECT_EQ(test::readFile(target), "previous");
    }
    EXPECT_FALSE(std::filesystem::exists(root / "file.bin.inflating"));
  }
}

// Contents sit just below, at, and across the 65536-byte mark, and over several such blocks. Each
// is listed with zlib's CRC, so a scan whose CRC agrees with zlib's finds nothing to download.
TEST(ZlibAgreementTest, LocalScanCrcMatchesZlib) {
  test::TempFolder root;
  const std::string contents[] = {
      "", "a", "123456789", noise(65536, 3), noise(65537, 4), noise(300001, 5)};
  std::string listText;
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    const std::string name = "file" + std::to_string(i);
    test::writeFile(root / name, contents[i]);
    listText += name + "\t" + std::to_string(contents[i].size()) + "\t1\t" +
                zlibCrcHex(contents[i]) + "\t" + std::string(64, 'd') + "\n";
  }
  auto manifest = parseFileManifest(listText);
  ASSERT_EQ(manifest.size(), std::size(contents));
  RunProgress progress;

  const auto result = scanLocalFiles(manifest, root.path(), progress);

  // Zero needed and no entry flagged means every local size and CRC agreed with the list.
  EXPECT_EQ(result.needCount, 0);
  for (const auto& entry : manifest)
    EXPECT_FALSE(entry.needsDownload) << entry.path;
}

}  // namespace
}  // namespace duskmere
