// The 0xDF programming routes: the CRC-16 seal against a plain bitwise
// CRC written here from the polynomial, the erase-unit chunk cutting over
// (flash type, erase type), and images read back bit for bit from the
// emulated flash after every route.
#include "bridge/df_flash_programming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bridge/ff04_flash_programming.h"
#include "bridge/tests/bench_fixture.h"
#include "bridge/vendor_commands.h"
#include "sim/spi_flash.h"

namespace bridge {
namespace {

using testing::BenchTest;
using testing::MakeFault;
using testing::ScopedAllocationFault;
using testing::TestProduct;

// CRC-16 with polynomial x^16 + x^12 + x^5 + 1, MSB first, initial value 0,
// one bit at a time, over every 4-byte group taken from its last byte to
// its first (the routine reads little-endian words from the top nibble).
uint16_t ReferenceCrc(const uint8_t* data, size_t length) {
  // Only whole 4-byte groups are visited, so a tail of 1 to 3 bytes is never read: length 3 gives
  // the initial 0, and 9 bytes hash the same as the first 8.
  uint16_t crc = 0;
  for (size_t group = 0; group + 4 <= length; group += 4) {
    // k runs from 3 down to 0, so byte group+3 enters first: "abcd" is fed as d, c, b, a.
    for (int k = 3; k >= 0; --k) {
      // The byte goes into the top 8 bits; each of the 8 steps shifts left and xors in 0x1021 only
      // when bit 15 was set before the shift.
      crc ^= static_cast<uint16_t>(data[group + k] << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Runs the routine under test with initial value 0 over the string's bytes; size() leaves out the
// terminating null.
uint16_t Crc(const std::string& text) {
  return Crc16Ccitt(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
}

TEST(Crc16Ccitt, MatchesTheBitwiseDefinitionOnTheTextVectors) {
  // Lengths 4, 8 and 12 cover one to three groups; "" and "abc" have no whole group, so both sides
  // stay at 0.
  for (const std::string text : {"abcd", "abcdefgh", "123456789012", "", "abc"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Crc(text), ReferenceCrc(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // The stated examples, and the reference agreeing with them.
  EXPECT_EQ(Crc("abcd"), 0x40D7);
  EXPECT_EQ(Crc("abcdefgh"), 0xD1FD);
  // The reference is held to the stated value too, so a wrong reference can be told apart from a
  // wrong routine.
  EXPECT_EQ(ReferenceCrc(reinterpret_cast<const uint8_t*>("abcdefgh"), 8), 0xD1FD);
}

TEST(Crc16Ccitt, IgnoresBytesPastTheLastWholeWord) {
  // One and three extra bytes both leave a partial group, which is dropped as in the reference.
  EXPECT_EQ(Crc("abcdefghX"), Crc("abcdefgh"));
  EXPECT_EQ(Crc("abcdefghXYZ"), Crc("abcdefgh"));
  // Three bytes make no whole group, so the result is the initial value.
  EXPECT_EQ(Crc("abc"), 0);
}

TEST(Crc16Ccitt, SealLengthCoversExactlyTheFirmwareWords) {
  // 0xC000 bytes from a generator with fixed seed 7, so every run sees the same image.
  std::vector<uint8_t> image(0xC000);
  std::mt19937 random(7);
  for (uint8_t& b : image) b = static_cast<uint8_t>(random());
  // kCrcCoveredLength is shown to end at 0xBFFC: bytes at 0xBFFC and 0xBFFE change nothing, while
  // a single bit at 0xBFFB does.
  const uint16_t crc = Crc16Ccitt(image.data(), kCrcCoveredLength, 0);
  EXPECT_EQ(crc, ReferenceCrc(image.data(), kCrcCoveredLength));
  // Bytes 0xBFFC.. (the seal itself among them) are not covered.
  image[0xBFFC] ^= 0xFF;
  image[0xBFFE] ^= 0xFF;
  EXPECT_EQ(Crc16Ccitt(image.data(), kCrcCoveredLength, 0), crc);
  // The last byte of the last covered group; this CRC catches any single-bit change, so the value
  // must differ.
  image[0xBFFB] ^= 0x01;
  EXPECT_NE(Crc16Ccitt(image.data(), kCrcCoveredLength, 0), crc);
}

// ---- erase-unit chunking ----

struct Chunk {
  // Offset of the chunk's first byte in the flash.
  uint32_t address;
  uint32_t length;
  // Erase type byte sent with the chunk; the tests expect 0 on chunks that start inside an erase
  // unit.
  uint8_t type;
  // The defaulted comparison lets EXPECT_EQ compare whole vectors of chunks.
  bool operator==(const Chunk&) const = default;
};

// Printer that gtest uses on failure; std::dec at the end resets the stream after the hex address
// and length.
std::ostream& operator<<(std::ostream& out, const Chunk& c) {
  return out << "{0x" << std::hex << c.address << ", 0x" << c.length << ", " << int{c.type} << "}"
             << std::dec;
}

// The chunks WriteBridgeFlashChunked would send, cut with NextEraseUnit the
// same way (first chunk at most 4 KB, 8 KB after).
std::vector<Chunk> Cut(uint32_t length, uint8_t eraseType, unsigned flashType) {
  std::vector<Chunk> chunks;
  // Carried across calls, so NextEraseUnit keeps its own count between chunks; after a chunk that
  // begins at 0x11000 on 4 KB sectors it holds 0x12.
  uint32_t unitsDone = 0;
  for (uint32_t at = 0; at < length;) {
    // The cap is 4 KB for the first chunk and 8 KB after, or whatever remains if that is less;
    // NextEraseUnit may shorten it further.
    uint32_t chunk = std::min<uint32_t>(at == 0 ? 0x1000 : 0x2000, length - at);
    // Returns the erase type for this chunk and may shrink chunk in place; the loop advances by
    // the shrunk length.
    const uint8_t type = NextEraseUnit(at, &chunk, eraseType, &unitsDone, flashType);
    chunks.push_back({at, chunk, type});
    at += chunk;
  }
  return chunks;
}

TEST(NextEraseUnit, SectorEraseOnFourKilobyteSectorsMakesEveryChunkOneErasedSector) {
  const std::vector<Chunk> expected = {
      {0x0000, 0x1000, 1}, {0x1000, 0x1000, 1}, {0x2000, 0x1000, 1}, {0x3000, 0x1000, 1}};
  // Flash type 8 has 4 KB sectors, so each 8 KB cap is cut back to 4 KB and every chunk starts a
  // sector and carries type 1.
  EXPECT_EQ(Cut(0x4000, 1, 8), expected);
}

TEST(NextEraseUnit, BlockEraseCarriesTheEraseOnlyAtEachBlockStartAndCutsBeforeTheBoundary) {
  // From 0x1000, 8 KB chunks reach 0xF000, where the next 8 KB would cross 0x10000 and is cut to 4
  // KB; only the chunks at 0 and 0x10000 carry type 2.
  const std::vector<Chunk> expected = {
      {0x00000, 0x1000, 2}, {0x01000, 0x2000, 0}, {0x03000, 0x2000, 0}, {0x05000, 0x2000, 0},
      {0x07000, 0x2000, 0}, {0x09000, 0x2000, 0}, {0x0B000, 0x2000, 0}, {0x0D000, 0x2000, 0},
      {0x0F000, 0x1000, 0}, {0x10000, 0x2000, 2}, {0x12000, 0x2000, 0}};
  EXPECT_EQ(Cut(0x14000, 2, 8), expected);  // 64 KB blocks
}

TEST(NextEraseUnit, WholeFlashEraseOnlyWithTheFirstChunk) {
  // One erase for the whole flash: the chunks keep their 4 and 8 KB caps, only the first carries
  // type 3, and the last is 0x1000 because only that much remains.
  const std::vector<Chunk> expected = {{0x0000, 0x1000, 3}, {0x1000, 0x2000, 0}, {0x3000, 0x1000, 0}};
  EXPECT_EQ(Cut(0x4000, 3, 8), expected);
}

// Properties over every flash type, known or not, and every erase type.
TEST(NextEraseUnit, ChunksCoverTheImageAndNeverCrossAnErasedUnit) {
  // Types 0 through 20 plus 255 include 19, 20 and 255, which lie outside the size tables.
  std::vector<unsigned> flashTypes(21);
  std::iota(flashTypes.begin(), flashTypes.end(), 0u);
  flashTypes.push_back(255);
  for (unsigned flashType : flashTypes) {
    // The test treats types 1 and 4 as sector erases, 2 and 5 as block erases, 3, 6 and 7 as a
    // single erase at the start, and 0, 8 and 9 as no erase at all.
    for (uint8_t eraseType = 0; eraseType <= 9; ++eraseType) {
      SCOPED_TRACE(::testing::Message() << "flash type " << flashType << ", erase type "
                                        << int{eraseType});
      // 0x24200 ends partway into a unit for every size in the tables, so the last chunk is always
      // a short tail.
      const uint32_t length = 0x24200;
      const std::vector<Chunk> chunks = Cut(length, eraseType, flashType);
      uint32_t next = 0;
      const bool sector = eraseType == 1 || eraseType == 4;
      const bool block = eraseType == 2 || eraseType == 5;
      // For erase types that are neither sector nor block, unit is computed but not used.
      const uint32_t unit = sector ? FlashSectorSize(flashType) : FlashBlockSize(flashType);
      for (const Chunk& c : chunks) {
        ASSERT_EQ(c.address, next);
        ASSERT_GT(c.length, 0u);
        // Also catches a chunk that NextEraseUnit lengthened past its cap.
        ASSERT_LE(c.length, c.address == 0 ? 0x1000u : 0x2000u);
        next += c.length;
        if (sector || block) {
          // Erase exactly at a unit's start; no chunk runs into the next unit.
          EXPECT_EQ(c.type, c.address % unit == 0 ? eraseType : 0) << c;
          // First and last byte in the same unit index means the chunk does not cross a boundary.
          EXPECT_EQ(c.address / unit, (c.address + c.length - 1) / unit) << c;
        } else if (eraseType == 3 || eraseType == 6 || eraseType == 7) {
          EXPECT_EQ(c.type, c.address == 0 ? eraseType : 0) << c;
        } else {
          EXPECT_EQ(c.type, 0) << c;
        }
      }
      // The address chain checked above leaves no gaps or overlaps, so the chunks must also end
      // exactly at the length.
      EXPECT_EQ(next, length);
    }
  }
}

TEST(EraseUnitTables, SizesByFlashTypeAndTheLargestUnitOutsideThem) {
  for (unsigned t = 0; t < 19; ++t) {
    // Types 0..4 have 32 KB blocks and 5..18 have 64 KB blocks; sectors are 4 KB except for types
    // 5, 6 and 10, which have 32 KB sectors.
    EXPECT_EQ(FlashBlockSize(t), t <= 4 ? 0x8000u : 0x10000u) << t;
    EXPECT_EQ(FlashSectorSize(t), t == 5 || t == 6 || t == 10 ? 0x8000u : 0x1000u) << t;
  }
  for (unsigned t : {19u, 20u, 100u, 255u}) {
    // Any type from 19 upward gets the largest sizes in the tables: a 64 KB block and a 32 KB
    // sector.
    EXPECT_EQ(FlashBlockSize(t), 0x10000u);
    EXPECT_EQ(FlashSectorSize(t), 0x8000u);
  }
}

TEST(NextEraseUnit, StartingAboveZeroErasesTheUnitItBeginsIn) {
  uint32_t unitsDone = 0;
  uint32_t chunk = 0x2000;
  // Starts at sector 0x11 with an 8 KB cap: since the chunk begins a sector it gets type 1, and it
  // is cut at 0x12000.
  EXPECT_EQ(NextEraseUnit(0x11000, &chunk, 1, &unitsDone, 8), 1);
  EXPECT_EQ(chunk, 0x1000u);  // ends with its 4 KB sector, never wraps
  // The next unit index: 0x11000 / 0x1000 + 1.
  EXPECT_EQ(unitsDone, 0x12u);
}

TEST(IsBlankBuffer, ZeroAndEraseBytesMayMix) {
  const uint8_t mixed[] = {0x00, 0xFF, 0xFF, 0x00};
  const uint8_t data[] = {0x00, 0xFF, 0x51, 0x00};
  // 0x00 and 0xFF both count as blank in any mix; a single other byte makes the buffer not blank.
  EXPECT_EQ(IsBlankBuffer(mixed, sizeof(mixed)), 1);
  EXPECT_EQ(IsBlankBuffer(data, sizeof(data)), 0);
}

// ---- on the bench ----

std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  // Deterministic for each seed, so a failure repeats; only the low byte of each 32-bit draw is
  // kept.
  std::vector<uint8_t> bytes(length);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A bench product with the given chip type and flash part; the JEDEC id and the emulated block
// size are what the geometry fixtures change.
sim::ProductConfig DfProduct(uint8_t chipType, std::vector<uint8_t> jedecId = {0xEF, 0x40, 0x14},
                             uint32_t blockSize = 0x10000) {
  sim::ProductConfig config = TestProduct("df");
  config.chipType = chipType;
  config.flash.jedecId = std::move(jedecId);
  config.flash.blockSize = blockSize;
  return config;
}

class DfFlashTest : public BenchTest {
 protected:
  // Chip type 19 with the default flash, unless a derived fixture passes its own product.
  explicit DfFlashTest(sim::ProductConfig config = DfProduct(19)) : BenchTest({config}) {}
  // The 0xDF writes of the trace: address, length and erase type byte.
  std::vector<Chunk> DfWrites() {
    // Keeps only 12-byte CDBs with 0xDF first and 0xFB last; the address is the 24-bit big-endian
    // value in bytes 8..10, the length the 16-bit value in bytes 3..4, and the type is byte 1.
    std::vector<Chunk> writes;
    for (const sim::TraceEntry& e : Trace())
      if (e.cdb.size() == 12 && e.cdb[0] == 0xDF && e.cdb[11] == 0xFB)
        writes.push_back({uint32_t{e.cdb[8]} << 16 | uint32_t{e.cdb[9]} << 8 | e.cdb[10],
                          uint32_t{e.cdb[3]} << 8 | e.cdb[4], e.cdb[1]});
    return writes;
  }
  unsigned ReportedFlashType() {
    uint8_t reply[4] = {};
    // A failed read returns 0, so it cannot be told apart from flash type 0.
    return ReadFlashTypeCode(path(), reply) ? SpiFlashTypeFromCode(reply[0]) : 0;
  }
};

TEST_F(DfFlashTest, WriteVerifyFlashLeavesTheImageInTheFlash) {
  FillFlash(0x00);  // only an erase makes this writable
  // 0xC200 is not a multiple of 8 KB, so the last chunk is short.
  const std::vector<uint8_t> image = Pattern(0xC200, 1);
  ASSERT_EQ(WriteVerifyFlash(path(), image.data(), static_cast<uint32_t>(image.size()), true), 1);
  EXPECT_EQ(Flash(0, 0xC200), image);
}

TEST_F(DfFlashTest, ChunksOnTheWireFollowTheFlashType) {
  const unsigned flashType = ReportedFlashType();
  const std::vector<uint8_t> image = Pattern(0x9000, 2);
  // Calling Trace() takes what was recorded so far, here the flash-type query, so DfWrites sees
  // only the write.
  Trace();
  ASSERT_EQ(WriteBridgeFlashChunked(path(), 0, image.data(), 0x9000, 1, flashType), 1);
  // The wire chunks must match Cut for the reported flash type, including the chunks shortened at
  // sector bounds.
  EXPECT_EQ(DfWrites(), Cut(0x9000, 1, flashType));
}

TEST_F(DfFlashTest, LengthIsRoundedUpToWholeSectorsWithZeroPadding) {
  const std::vector<uint8_t> image = Pattern(1000, 3);
  Trace();
  ASSERT_EQ(WriteBridgeFlashChunked(path(), 0, image.data(), 1000, 3, 8), 1);
  // 1000 rounds up to 1024, which fits in the first 4 KB cap, so there is one chunk.
  const std::vector<Chunk> expected = {{0, 1024, 3}};
  EXPECT_EQ(DfWrites(), expected);
  std::vector<uint8_t> padded = image;
  // The bytes past the image are 0x00.
  padded.resize(1024, 0x00);
  EXPECT_EQ(Flash(0, 1024), padded);
}

TEST_F(DfFlashTest, FailedFirstTryIsRetriedWithWholeFlashThenSectorErase) {
  const std::vector<uint8_t> image = Pattern(0x8000, 4);
  // The first read-back of the first try fails.
  sim::Fault fault = MakeFault(sim::Fault::Kind::CheckCondition, {0xDF, 0x10});
  product().AddFault(fault);
  Trace();
  ASSERT_EQ(WriteVerifyFlash(path(), image.data(), 0x8000, true), 1);
  std::vector<uint8_t> typesAtZero;
  for (const Chunk& w : DfWrites())
    if (w.address == 0) typesAtZero.push_back(w.type & 0x7F);
  const unsigned flashType = ReportedFlashType();
  // The first try uses block erase 2, or 3 when the flash type is 9, and the retry after the
  // failed read-back uses whole-flash erase 3.
  EXPECT_EQ(typesAtZero, (std::vector<uint8_t>{uint8_t(flashType == 9 ? 3 : 2), 3}));
  EXPECT_EQ(Flash(0, 0x8000), image);
}

TEST_F(DfFlashTest, MismatchOnEveryTryIsReportedAfterTheThirdEraseType) {
  const std::vector<uint8_t> image = Pattern(0x4000, 5);
  product().WithBridge([](sim::EmulatedBridge& b) {
    b.flash().SetStatusForTest(sim::SpiFlash::kProtectMask);  // erase and program silently refused
    return 0;
  });
  // A zero-filled flash that refuses both erase and program can never match the random image, so
  // every try fails.
  FillFlash(0x00);
  Trace();
  EXPECT_EQ(WriteVerifyFlash(path(), image.data(), 0x4000, true), 0);
  std::vector<uint8_t> typesAtZero;
  for (const Chunk& w : DfWrites())
    if (w.address == 0) typesAtZero.push_back(w.type & 0x7F);
  const unsigned flashType = ReportedFlashType();
  // Three tries at address 0, ending with sector erase 1, and then the route returns 0.
  EXPECT_EQ(typesAtZero, (std::vector<uint8_t>{uint8_t(flashType == 9 ? 3 : 2), 3, 1}));
}

class DfFlashType7Test : public DfFlashTest {
 protected:
  DfFlashType7Test() : DfFlashTest(DfProduct(19, {0xC2, 0x20, 0x15})) {}
};

TEST_F(DfFlashType7Test, FirstChunkOfEveryTryCarriesBit7AfterASeparateHeadWrite) {
  // The JEDEC id given in the fixture makes the bridge report flash type 7.
  ASSERT_EQ(ReportedFlashType(), 7u);
  const std::vector<uint8_t> shortImage = Pattern(0x800, 7);
  Trace();
  // 0x800 bytes fit within the first 4 KB cap.
  ASSERT_EQ(WriteVerifyFlash(path(), shortImage.data(), 0x800, false), 1);
  const std::vector<Chunk> writes = DfWrites();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], (Chunk{0, 0x1000, 2}));     // the padded head, block erase
  EXPECT_EQ(writes[1], (Chunk{0, 0x800, 0x82}));   // the try: block erase with bit 7
  EXPECT_EQ(Flash(0, 0x800), shortImage);
}

class DfUnknownCodeTest : public DfFlashTest {
 protected:
  DfUnknownCodeTest() : DfFlashTest([] {
      sim::ProductConfig config = DfProduct(19);
      // Only the code the firmware reports is changed; the JEDEC id stays the default.
      config.flash.typeCode = 0;  // the firmware does not know the part
      return config;
    }()) {}
};

// Without detection, type code 0 is the unknown type: block erase in 64 KB
// units (at 0 and 0x10000), not type 2's 32 KB blocks.
TEST_F(DfUnknownCodeTest, CodeZeroWithoutDetectionErasesInTheLargestBlocks) {
  // 0x20000 spans two 64 KB units, so block erases should land at 0 and 0x10000; 32 KB blocks
  // would add 0x8000 and 0x18000.
  const std::vector<uint8_t> image = Pattern(0x20000, 19);
  Trace();
  ASSERT_EQ(WriteVerifyFlash(path(), image.data(), 0x20000, false), 1);
  std::vector<uint32_t> erasedAt;
  for (const Chunk& w : DfWrites()) {
    if (w.address == 0 && !erasedAt.empty()) break;  // the first try only
    // kEraseNone marks a chunk that is written without an erase.
    if (w.type != kEraseNone) erasedAt.push_back(w.address);
  }
  EXPECT_EQ(erasedAt, (std::vector<uint32_t>{0, 0x10000}));
  EXPECT_EQ(Flash(0, 0x20000), image);
}

class DfGeometryMismatchTest : public DfFlashTest {
 protected:
  // Reported as a 64 KB-block part, erasing in 32 KB blocks.
  DfGeometryMismatchTest() : DfFlashTest(DfProduct(19, {0xEF, 0x40, 0x14}, 0x8000)) {}
};

TEST_F(DfGeometryMismatchTest, UnderErasedFirstTryIsMendedByTheWholeFlashErase) {
  // The reported type claims 64 KB blocks while the emulated part's blockSize is 0x8000.
  ASSERT_EQ(FlashBlockSize(ReportedFlashType()), 0x10000u);
  // Zero fill makes any byte left unerased impossible to program with the image, so the read-back
  // sees it.
  FillFlash(0x00);
  const std::vector<uint8_t> image = Pattern(0x10000, 8);
  Trace();
  ASSERT_EQ(WriteVerifyFlash(path(), image.data(), 0x10000, true), 1);
  std::vector<uint8_t> typesAtZero;
  for (const Chunk& w : DfWrites())
    if (w.address == 0) typesAtZero.push_back(w.type);
  // The first try left 0x8000.. unerased and the read-back saw it.
  EXPECT_EQ(typesAtZero, (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(Flash(0, 0x10000), image);
}

TEST_F(DfFlashTest, ReadFlashChunkedCopiesOnlyTheLengthAsked) {
  const std::vector<uint8_t> content = Pattern(0x3000, 9);
  PutFlash(0, content);
  std::vector<uint8_t> out(0x2345);  // exact size: the sanitizer sees any overrun
  // 0x2345 is not a multiple of the chunk size, so the last read is partial.
  ASSERT_EQ(ReadFlashChunked(path(), 0, out.data(), 0x2345), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin()));
  // A zero length reads nothing and returns 0.
  EXPECT_EQ(ReadFlashChunked(path(), 0, out.data(), 0), 0);
}

TEST_F(DfFlashTest, ZeroLengthAndFailedAllocationWriteNothing) {
  const uint8_t byte = 0;
  Trace();
  // Each route returns 0 on a zero length.
  EXPECT_EQ(WriteBridgeFlashChunked(path(), 0, &byte, 0, 2, 8), 0);
  EXPECT_EQ(ProgramFlashLegacy(path(), &byte, 0), 0);
  EXPECT_EQ(WriteVerifyFlash(path(), &byte, 0, true), 0);
  {
    const std::vector<uint8_t> image = Pattern(0x1000, 10);
    // While this guard lives, WriteVerifyFlash is expected to return 0 without writing.
    ScopedAllocationFault fail(0);
    EXPECT_EQ(WriteVerifyFlash(path(), image.data(), 0x1000, true), 0);
  }
  // No 0xDF write reached the bridge in any of the four calls.
  EXPECT_TRUE(DfWrites().empty());
}

// ---- image builders ----

struct ConfigArea {
  // A configuration area of `size` bytes filled with `fill`; its last two bytes, 'Q' then 'V', are
  // what the tests call the marker.
  std::vector<uint8_t> bytes;
  explicit ConfigArea(size_t size, uint8_t fill) : bytes(size, fill) {
    bytes[size - 2] = 'Q';
    bytes[size - 1] = 'V';
  }
};

TEST_F(DfFlashTest, CrcImageWithBothFlagsIsSealedAndReadsBack) {
  const std::vector<uint8_t> firmware = Pattern(0xC100, 11);  // the smallest image, exactly
  const ConfigArea config(256, 0x5C);
  const LoadedImage image{firmware.data(), static_cast<uint32_t>(firmware.size())};
  ASSERT_EQ(ProgramImageWithCrc(path(), true, true, config.bytes.data(), image), 1);
  std::vector<uint8_t> expected = firmware;
  // The configuration goes at 0xC000, over the image's own bytes there.
  std::copy(config.bytes.begin(), config.bytes.end(), expected.begin() + 0xC000);
  // The seal is the CRC over 0..0xBFFB, stored high byte first at 0xBFFE; 0xBFFC..0xBFFD keep the
  // image's bytes.
  const uint16_t crc = ReferenceCrc(expected.data(), 0xBFFC);
  expected[0xBFFE] = static_cast<uint8_t>(crc >> 8);
  expected[0xBFFF] = static_cast<uint8_t>(crc);
  EXPECT_EQ(Flash(0, 0xC100), expected);
}

TEST_F(DfFlashTest, CrcFirmwareOnlyKeepsAValidDeviceConfigurationArea) {
  const ConfigArea deviceConfig(256, 0x3A);
  // The device already holds a marked configuration at 0xC000.
  PutFlash(0xC000, deviceConfig.bytes);
  // An image of exactly 0xC100 bytes: the device's 4 KB at 0xC000 must not
  // be read into a buffer that ends at 0xC100.
  const std::vector<uint8_t> firmware = Pattern(0xC100, 12);
  const LoadedImage image{firmware.data(), 0xC100};
  ASSERT_EQ(ProgramImageWithCrc(path(), false, true, nullptr, image), 1);
  const std::vector<uint8_t> flash = Flash(0, 0xC100);
  // The firmware words come from the image; the seal bytes are checked separately below.
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xBFFC, firmware.begin()));
  // 0xC000..0xC0FF comes from the device, not from the image.
  EXPECT_TRUE(std::equal(flash.begin() + 0xC000, flash.end(), deviceConfig.bytes.begin()));
  // The stored seal must equal the CRC of what the flash now holds.
  EXPECT_EQ(flash[0xBFFE] << 8 | flash[0xBFFF], ReferenceCrc(flash.data(), 0xBFFC));
}

TEST_F(DfFlashTest, CrcExtFirmwareOnlyTakesTheImagesSecondAreaEvenWithAValidDevice) {
  const ConfigArea deviceConfig(256, 0x3A);
  PutFlash(0xC000, deviceConfig.bytes);
  const std::vector<uint8_t> firmware = Pattern(0xC200, 13);
  const LoadedImage image{firmware.data(), 0xC200};
  // The same flags as the plain builder, but with a 0xC200-byte image.
  ASSERT_EQ(ProgramImageWithCrcExt(path(), false, true, nullptr, image), 1);
  const std::vector<uint8_t> flash = Flash(0, 0xC200);
  // The device's 256 bytes survive at 0xC000, while 0xC100.. is taken from the image.
  EXPECT_TRUE(std::equal(flash.begin() + 0xC000, flash.begin() + 0xC100, deviceConfig.bytes.begin()));
  EXPECT_TRUE(std::equal(flash.begin() + 0xC100, flash.end(), firmware.begin() + 0xC100));
}

TEST_F(DfFlashTest, CrcFirmwareOnlyOnABlankDeviceWritesTheWholeImage) {
  // All 0xFF at 0xC000 is blank, so the image's own bytes land there.
  FillFlash(0xFF);
  const std::vector<uint8_t> firmware = Pattern(0x10000, 14);
  const LoadedImage image{firmware.data(), 0x10000};
  ASSERT_EQ(ProgramImageWithCrc(path(), false, true, nullptr, image), 1);
  const std::vector<uint8_t> flash = Flash(0, 0x10000);
  EXPECT_TRUE(std::equal(flash.begin() + 0xC000, flash.begin() + 0xC100, firmware.begin() + 0xC000));
}

// A 48 KB image on a device whose area at 0xC000 is blank (0x00 and 0xFF
// mixed) or unmarked: the builder's buffer runs past the image, and that
// tail keeps the device's bytes.
TEST_F(DfFlashTest, CrcFirmwareOnlyPastAShortImageKeepsTheDevicesBytes) {
  std::vector<uint8_t> blank(0x1000);
  // Alternating runs of three 0x00 and three 0xFF bytes, which IsBlankBuffer counts as blank.
  for (size_t i = 0; i < blank.size(); ++i) blank[i] = (i / 3) % 2 ? 0xFF : 0x00;
  std::vector<uint8_t> unmarked = Pattern(0x1000, 17);
  // 0xFE is where a 256-byte area's 'Q' sits, so this random area is unmarked.
  unmarked[0xFE] = 'X';
  const std::vector<uint8_t> firmware = Pattern(0xC000, 18);
  const LoadedImage image{firmware.data(), 0xC000};
  for (const bool extended : {false, true}) {
    for (const std::vector<uint8_t>* device : {&blank, &unmarked}) {
      PutFlash(0xC000, *device);
      // Ext images are compared up to 0xC200 and plain ones up to 0xC100.
      const uint32_t length = extended ? 0xC200 : 0xC100;
      ASSERT_EQ(extended ? ProgramImageWithCrcExt(path(), false, true, nullptr, image)
                         : ProgramImageWithCrc(path(), false, true, nullptr, image),
                1);
      const std::vector<uint8_t> flash = Flash(0, length);
      EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xBFFC, firmware.begin()));
      // Past the 48 KB image, the flash must hold the device's bytes again.
      EXPECT_TRUE(std::equal(flash.begin() + 0xC000, flash.end(), device->begin()))
          << extended << (device == &blank ? " blank" : " unmarked");
    }
  }
}

TEST_F(DfFlashTest, BuildersRefuseAMissingImageOrNoFlagBeforeAnyCommand) {
  const ConfigArea config(256, 1);
  const uint8_t option4[4] = {1, 2, 3, 4};
  // A default LoadedImage is a missing image; one of length 0 is an empty image. Both must be
  // refused.
  const LoadedImage none;
  const uint8_t byte = 0;
  const LoadedImage empty{&byte, 0};
  Trace();
  for (const LoadedImage& image : {none, empty}) {
    EXPECT_EQ(ProgramImageWithCrc(path(), true, true, config.bytes.data(), image), 0);
    EXPECT_EQ(ProgramImageWithCrcExt(path(), false, true, nullptr, image), 0);
    EXPECT_EQ(ProgramImageWithHeader(path(), true, true, config.bytes.data(), option4, image), 0);
    EXPECT_EQ(ProgramImageByPages(path(), false, true, nullptr, nullptr, image), 0);
  }
  const std::vector<uint8_t> firmware = Pattern(0xC000, 15);
  const LoadedImage image{firmware.data(), 0xC000};
  // Both flags false: there is nothing to program.
  EXPECT_EQ(ProgramImageWithCrc(path(), false, false, nullptr, image), 0);
  EXPECT_EQ(ProgramImageWithHeader(path(), false, false, nullptr, nullptr, image), 0);
  // The refusals come before any command, so the trace stays empty.
  EXPECT_TRUE(Trace().empty());
}

TEST_F(DfFlashTest, FailedFlashReadEndsTheBuilderBeforeAnyWrite) {
  const ConfigArea config(256, 1);
  const std::vector<uint8_t> firmware = Pattern(0xC000, 16);
  // Configuration only, so the builder must read the device first; that read is made to fail.
  product().AddFault(MakeFault(sim::Fault::Kind::CheckCondition, {0xDF, 0x10}));
  Trace();
  EXPECT_EQ(ProgramImageWithCrc(path(), true, false, config.bytes.data(),
                                LoadedImage{firmware.data(), 0xC000}),
            0);
  EXPECT_TRUE(DfWrites().empty());
}

class HeaderImageTest : public DfFlashTest {
 protected:
  // Chip type 11, the product used for the header-layout builders.
  HeaderImageTest() : DfFlashTest(DfProduct(11)) {}
};

TEST_F(HeaderImageTest, BothFlagsPutTheConfigurationAndOptionsOverTheImage) {
  const std::vector<uint8_t> firmware = Pattern(0x8000, 17);
  const ConfigArea config(128, 0x21);
  const uint8_t option4[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  ASSERT_EQ(ProgramImageWithHeader(path(), true, true, config.bytes.data(), option4,
                                   LoadedImage{firmware.data(), 0x8000}),
            1);
  std::vector<uint8_t> expected = firmware;
  // The configuration covers bytes 0..127 and the four option bytes go at 136..139; the rest is
  // the image.
  std::copy(config.bytes.begin(), config.bytes.end(), expected.begin());
  std::copy(option4, option4 + 4, expected.begin() + 136);
  EXPECT_EQ(Flash(0, 0x8000), expected);
}

TEST_F(HeaderImageTest, FirmwareOnlyUnderFourKilobytesKeepsTheDevicesArea) {
  const ConfigArea deviceConfig(128, 0x44);
  // A marked 128-byte configuration at address 0 on the device.
  PutFlash(0, deviceConfig.bytes);
  const std::vector<uint8_t> firmware = Pattern(1000, 18);  // under the 4 KB read
  ASSERT_EQ(ProgramImageWithHeader(path(), false, true, nullptr, nullptr,
                                   LoadedImage{firmware.data(), 1000}),
            1);
  const std::vector<uint8_t> flash = Flash(0, 1000);
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 128, deviceConfig.bytes.begin()));
  // Past the 128-byte area the image's bytes are written.
  EXPECT_TRUE(std::equal(flash.begin() + 128, flash.end(), firmware.begin() + 128));
}

TEST_F(HeaderImageTest, FirmwareOnlyOnABlankOrUnmarkedDeviceTakesTheWholeImage) {
  std::vector<uint8_t> zerosAndErased(0x1000, 0x00);
  // One 0xFF among zeros still counts as blank.
  zerosAndErased[5] = 0xFF;
  std::vector<uint8_t> unmarked = Pattern(0x1000, 23);
  // 'Q' then 'X' breaks the marker at the end of the 128-byte area.
  unmarked[126] = 'Q';
  unmarked[127] = 'X';
  for (const std::vector<uint8_t>& head : {zerosAndErased, unmarked}) {
    PutFlash(0, head);
    // Seeding from head[0] gives the two rounds different images: seed 0 for the blank head and
    // the random head's first byte otherwise.
    const std::vector<uint8_t> firmware = Pattern(0x4000, head[0]);
    ASSERT_EQ(ProgramImageWithHeader(path(), false, true, nullptr, nullptr,
                                     LoadedImage{firmware.data(), 0x4000}),
              1);
    // The whole image is written, header area included.
    EXPECT_EQ(Flash(0, 0x4000), firmware);
  }
}

TEST_F(HeaderImageTest, ByPagesWritesThroughTheFf04CommandsAndReadsBack) {
  const std::vector<uint8_t> firmware = Pattern(0x5000, 20);  // not a multiple of 8 KB
  const ConfigArea config(128, 0x21);
  const uint8_t option4[4] = {0xB1, 0xB2, 0xB3, 0xB4};
  FillFlash(0x00);
  const int result = ProgramImageByPages(path(), true, true, config.bytes.data(), option4,
                                         LoadedImage{firmware.data(), 0x5000});
  ASSERT_EQ(result, 1);
  std::vector<uint8_t> expected = firmware;
  std::copy(config.bytes.begin(), config.bytes.end(), expected.begin());
  std::copy(option4, option4 + 4, expected.begin() + 136);
  expected.resize(0x6000, 0x00);  // padded to whole 8 KB chunks
  EXPECT_EQ(Flash(0, 0x6000), expected);
}

TEST_F(HeaderImageTest, ByPagesConfigOnlyReadsAnOddLengthWithoutOverrun) {
  const std::vector<uint8_t> content = Pattern(0x5000, 21);
  PutFlash(0, content);
  const std::vector<uint8_t> firmware = Pattern(0x5000, 22);  // only its length is used
  const ConfigArea config(128, 0x66);
  const uint8_t option4[4] = {1, 2, 3, 4};
  // Configuration only: the device's 0x5000 bytes are read and written back with the configuration
  // and options laid over them.
  const int result = ProgramImageByPages(path(), true, false, config.bytes.data(), option4,
                                         LoadedImage{firmware.data(), 0x5000});
  ASSERT_EQ(result, 1);
  std::vector<uint8_t> expected = content;
  std::copy(config.bytes.begin(), config.bytes.end(), expected.begin());
  std::copy(option4, option4 + 4, expected.begin() + 136);
  // 0x5000 is not a multiple of 8 KB, yet exactly the device's bytes plus the overlay come back.
  EXPECT_EQ(Flash(0, 0x5000), expected);
}

// The FF 04 route after each 500 ms pause: a ready wait of its own, then
// the chunked read with the wait before each of its reads.
class LegacyPauseTest : public DfFlashTest {
 protected:
  // 4 KB erase blocks: the 32 KB block erases leave bytes behind, so the
  // route goes on to the chip erase.
  LegacyPauseTest() : DfFlashTest(ReadyAtOnce(DfProduct(11, {0xEF, 0x40, 0x14}, 0x1000))) {}
  // A flash with no busy time, so the reads counted are the route's own.
  static sim::ProductConfig ReadyAtOnce(sim::ProductConfig config) {
    // Zero busy times, so no status read is spent waiting on the emulated part.
    config.flash.pageProgramUs = 0;
    config.flash.sectorEraseMs = 0;
    config.flash.blockEraseMs = 0;
    config.flash.chipEraseMs = 0;
    return config;
  }
  static bool Ff04(const sim::TraceEntry& e, uint8_t sub) {
    // Matches an FF 04 command whose byte 2 is the given subcommand.
    return e.cdb.size() == 12 && e.cdb[0] == 0xFF && e.cdb[1] == 0x04 && e.cdb[2] == sub;
  }
  // Status reads between the last `sub` command and the first flash read after it.
  static int StatusReadsBeforeNextRead(const std::vector<sim::TraceEntry>& trace, uint8_t sub) {
    // at starts past the end and stays there if no command matches, which makes the result -1.
    size_t at = trace.size();
    for (size_t i = 0; i < trace.size(); ++i)
      if (Ff04(trace[i], sub)) at = i;
    int reads = 0;
    // Counts 0x12 subcommands after the last match, up to the next 0x10 or the end of the trace.
    for (size_t i = at + 1; i < trace.size() && !Ff04(trace[i], 0x10); ++i)
      if (Ff04(trace[i], 0x12)) ++reads;
    return at == trace.size() ? -1 : reads;
  }
};

TEST_F(LegacyPauseTest, ReadyWaitFollowsThePauseAfterTheChipEraseAndAfterTheWrites) {
  FillFlash(0x00);
  const std::vector<uint8_t> image = Pattern(0x4000, 30);
  Trace();
  // Zero fill with 4 KB emulated blocks drives the route on to the chip erase.
  ASSERT_EQ(ProgramFlashLegacy(path(), image.data(), 0x4000), 1);
  const std::vector<sim::TraceEntry> trace = Trace();
  EXPECT_EQ(StatusReadsBeforeNextRead(trace, 0x13), 2);  // chip erase
  EXPECT_EQ(StatusReadsBeforeNextRead(trace, 0x11), 2);  // last write
  EXPECT_EQ(Flash(0, 0x4000), image);
}

}  // namespace
}  // namespace bridge
