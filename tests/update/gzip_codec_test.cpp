// Both gzip codecs (the 64-bit build's ISA-L and the 32-bit build's zlib) read members the
// same way: fed in pieces, stopping at a member's end, refusing a damaged one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "update/gzip_codec.h"
#include "update/support/gzip_member.h"

namespace duskmere {
namespace {

using test::gzipMember;

// The fixed seed 11 gives the same content on every run: runs of 16 equal bytes mixed with a
// repeated phrase, at least 200000 bytes long.
std::string sampleContent() {
  std::mt19937 random(11);
  std::string content;
  while (content.size() < 200000) {
    if (random() % 3 == 0)
      content += std::string(16, char(random()));
    else
      content += "texture mesh sound ";
  }
  return content;
}

// What one member produced, and how many input bytes it took.
struct Reading {
  std::string content;
  std::size_t consumed = 0;
  bool ended = false;
  bool failed = false;
};

// Feeds one member at most `inputPiece` bytes and `outputPiece` bytes of room at a time.
template <typename Inflater>
Reading readMember(Inflater& inflater, const std::string& packed, std::size_t inputPiece,
                   std::size_t outputPiece) {
  // Resets the inflater for a new member, so one inflater can read several members in turn.
  inflater.startMember();
  Reading reading;
  std::string block(outputPiece, '\0');
  // Stops after three steps in a row that neither consume nor produce, so a member cut short ends
  // the loop without ended being set.
  for (int idle = 0; idle < 3 && !reading.ended && !reading.failed;) {
    const std::size_t offered = std::min(inputPiece, packed.size() - reading.consumed);
    const auto step =
        inflater.step(reinterpret_cast<const unsigned char*>(packed.data()) + reading.consumed,
                      offered, reinterpret_cast<unsigned char*>(block.data()), block.size());
    reading.consumed += step.consumed;
    reading.content.append(block, 0, step.produced);
    reading.ended = step.memberEnded;
    reading.failed = step.failed;
    idle = step.consumed == 0 && step.produced == 0 ? idle + 1 : 0;
  }
  return reading;
}

template <typename Inflater>
void expectMembersRead(const char* codec) {
  SCOPED_TRACE(codec);
  const auto content = sampleContent();
  const auto member = gzipMember(content);
  const std::string next = gzipMember("second");

  for (const auto& [inputPiece, outputPiece] :
       {std::pair<std::size_t, std::size_t>{7, 13}, {65536, 262144}}) {
    Inflater inflater;
    const auto whole = readMember(inflater, member + next, inputPiece, outputPiece);
    EXPECT_TRUE(whole.ended && !whole.failed) << inputPiece;
    EXPECT_TRUE(whole.content == content) << inputPiece;
    // The inflater stops at the member's trailer and does not read into the member after it.
    EXPECT_EQ(whole.consumed, member.size()) << "the next member is left unread";
  }

  auto badCrc = member;
  // size - 8 is the first byte of the trailer's CRC-32.
  badCrc[badCrc.size() - 8] ^= 0x01;
  auto badData = member;
  badData[member.size() / 2] ^= 0x55;
  const std::pair<const char*, std::string> damaged[] = {
      {"a wrong CRC-32 in the trailer", badCrc},
      {"damaged deflate data", badData},
      {"a member cut short", member.substr(0, member.size() - 5)},
  };
  for (const auto& [what, packed] : damaged) {
    Inflater inflater;
    const auto reading = readMember(inflater, packed, 4096, 4096);
    // Only ended is checked, because a cut member may stall without reporting failed.
    EXPECT_FALSE(reading.ended) << what;
  }

  // One inflater reads member after member.
  Inflater inflater;
  EXPECT_TRUE(readMember(inflater, member, 65536, 65536).content == content);
  EXPECT_TRUE(readMember(inflater, next, 3, 2).content == "second");
}

TEST(GzipCodecTest, BothCodecsReadMembersInPiecesAndRefuseDamagedOnes) {
  expectMembersRead<IsalInflater>("ISA-L");
  expectMembersRead<ZlibInflater>("zlib");
}

TEST(GzipCodecTest, BothCrcsAreGzipsAndContinue) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const unsigned char*>(check.data());
  for (const auto crc : {isalCrc32, zlibCrc32}) {
    // 0xCBF43926 is the standard CRC-32 check value of "123456789"; feeding the first 4 bytes' CRC
    // back in as the start gives the same value, and empty input from 0 gives 0.
    EXPECT_EQ(crc(0, bytes, check.size()), 0xCBF43926u);
    EXPECT_EQ(crc(crc(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc(0, bytes, 0), 0u);
  }
}

}  // namespace
}  // namespace duskmere
