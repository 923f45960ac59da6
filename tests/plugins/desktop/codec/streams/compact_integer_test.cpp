// The compact integer and coordinate forms: the golden byte strings, each
// read back with the bytes arriving cut at every place, and the limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "stream_bytes.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"
#include "support/exception_text.h"
#include "support/fuzz/input_pieces.h"
#include "support/hex_text.h"

namespace {

using qor_test::bytes;
using qor_test::hex;
using stream_test::reading;
using stream_test::written;

// Pins down the variable-length integer form and the coordinate forms built on it, by exact bytes
// and by reading back. The tests write through `written`, which flushes a fresh output stream into
// a string, and read through `reading` or a stream laid directly over a netbuf. The bytes do not
// say which form they are in, so a reader has to be given the same compact flag as the writer.
// Bytes leave the buffer only on a release after a complete read, and the tests of cut input rest
// on that.
struct golden {
  std::uint32_t value;
  const char* compact;  // with the compact flag on
  const char* plain;    // with it off
};

// The rows sit on both sides of each change of length: 7 bits fit one byte, 14 bits two, 21 bits
// three, and anything larger takes a marker byte and four full bytes. So 300, which is 0x12c,
// gives 0x80 | 1 and then 2c, while 0x200000 needs 22 bits and takes five bytes. A negative number
// is stored as its 32-bit pattern and so has the long form.
const golden compact_values[] = {
    {0, "00", "00 00 00 00"},
    {127, "7f", "00 00 00 7f"},
    {128, "80 80", "00 00 00 80"},
    {300, "81 2c", "00 00 01 2c"},
    {16383, "bf ff", "00 00 3f ff"},
    {16384, "c0 40 00", "00 00 40 00"},
    {0x1FFFFF, "df ff ff", "00 1f ff ff"},
    {0x200000, "e0 00 20 00 00", "00 20 00 00"},
    {static_cast<std::uint32_t>(-143), "e0 ff ff ff 71", "ff ff ff 71"},
};

TEST(compact_integer, WritesTheGoldenForms) {
  for (const golden& g : compact_values) {
    SCOPED_TRACE(g.value);
    EXPECT_EQ(hex(written(true, [&](auto& out) { out.write_compact_u32(g.value); })), g.compact);
    EXPECT_EQ(hex(written(false, [&](auto& out) { out.write_compact_u32(g.value); })), g.plain);
  }
}

// Every prefix of a value is incomplete and leaves the buffer alone; the
// whole value, read again from its first byte, is the value.
TEST(compact_integer, ReadsEachGoldenFormCutAtEveryByte) {
  for (const golden& g : compact_values) {
    for (const bool compact : {true, false}) {
      const std::string whole = bytes(compact ? g.compact : g.plain);
      SCOPED_TRACE(hex(whole));
      // A cut of 0 is an empty buffer, which counts as incomplete too.
      for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        vopa::netbuf buffer = vopa::netbuf::from_string(whole.substr(0, cut));
        jorm::stream_in_nb in(&buffer);
        in.set_compact(compact);
        EXPECT_THROW(in.read_compact_u32(), jorm::incomplete);
        EXPECT_EQ(buffer.size(), static_cast<int>(cut));

        buffer.append(whole.substr(cut));
        jorm::stream_in_nb again(&buffer);
        again.set_compact(compact);
        EXPECT_EQ(again.read_compact_u32(), g.value);
        // Release is what takes the read bytes out of the buffer, so it has to come before the
        // check for empty.
        EXPECT_FALSE(again.release());
        EXPECT_TRUE(buffer.empty());
      }
    }
  }
}

// All golden values back to back, read as they arrive in pieces of 1, 2, 3
// ... bytes, give the same values as the whole input.
TEST(compact_integer, ReadsARunOfValuesAsItArrives) {
  std::string all;
  for (const golden& g : compact_values) all += bytes(g.compact);
  struct outcome {
    std::vector<std::uint32_t> values;
    std::string left;
    bool operator==(const outcome&) const = default;
  };
  const auto take = [](std::string& arrived, outcome& out) {
    vopa::netbuf buffer = vopa::netbuf::from_string(arrived);
    jorm::stream_in_nb in(&buffer);
    in.set_compact(true);
    try {
      while (in.release()) out.values.push_back(in.read_compact_u32());
    } catch (const jorm::incomplete&) {
    }
    // What stays in the buffer goes back through `arrived`, so the first bytes of a value cut
    // short are not lost.
    arrived = buffer.to_string();
    return true;
  };
  const auto data = reinterpret_cast<const std::uint8_t*>(all.data());
  const auto [whole, pieces] = qor::fuzz::whole_and_in_pieces<outcome>(data, all.size(), take);
  // Stops here on a wrong count, because the loop below indexes the table by the position of each
  // value read.
  ASSERT_EQ(whole.values.size(), std::size(compact_values));
  for (std::size_t i = 0; i < whole.values.size(); ++i)
    EXPECT_EQ(whole.values[i], compact_values[i].value);
  EXPECT_EQ(whole.left, "");
  EXPECT_EQ(pieces, whole);
}

// The top three bits of f3 choose the form. Its other bits, 10011, add nothing to the value in the
// four bytes after it.
TEST(compact_integer, TheFiveByteFormIgnoresTheLowBitsOfItsFirstByte) {
  reading r(bytes("f3 00 00 01 2c"), true);
  EXPECT_EQ(r.in.read_compact_u32(), 300u);
  EXPECT_EQ(r.left(), 0u);
}

TEST(coordinate, CompactAndPlainForms) {
  struct row {
    std::uint32_t value;
    bool compact;
    const char* wire;
  };
  // The writer keeps the low 16 bits: 0x12345 becomes 0x2345, which fits 14 bits and goes out as
  // 0x80 | 0x23, then 45.
  const row rows[] = {
      {65535, true, "c0 ff ff"},
      {65535, false, "ff ff"},
      {0x12345, true, "a3 45"},  // cut to 16 bits
      {0x12345, false, "23 45"},
      {5, true, "05"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.wire);
    EXPECT_EQ(hex(written(r.compact, [&](auto& out) { out.write_coord(r.value); })), r.wire);
    reading back(bytes(r.wire), r.compact);
    EXPECT_EQ(back.in.read_coord(), r.value & 0xFFFF);
  }
}

TEST(coordinate, ACompactCoordinateAbove65535IsRefused) {
  // 65536 in three bytes (1 << 16), 65536 in five, and the largest 32-bit value. The writer cuts
  // such values, but the reader throws.
  for (const char* wire : {"c1 00 00", "e0 00 01 00 00", "e0 ff ff ff ff"}) {
    SCOPED_TRACE(wire);
    reading r(bytes(wire), true);
    EXPECT_EQ(qor_test::failure_of([&] { r.in.read_coord(); }), "coordinate out of range");
    reading s(bytes(wire), true);
    EXPECT_EQ(qor_test::failure_of([&] { s.in.read_signed_coord(); }), "coordinate out of range");
  }
}

TEST(signed_coordinate, CompactZigZagForm) {
  struct row {
    std::int32_t value;
    const char* wire;
  };
  // The magnitude is doubled and the lowest bit holds the sign: -2 gives 2 * 2 + 1 = 5, and -32767
  // gives 65535, the largest coordinate the reader accepts.
  for (const row& r : {row{-1, "03"}, row{1, "02"}, row{-2, "05"}, row{0, "00"},
                       row{32767, "c0 ff fe"}, row{-32767, "c0 ff ff"}}) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(hex(written(true, [&](auto& out) { out.write_signed_coord(r.value); })), r.wire);
  }
}

TEST(signed_coordinate, EverySixteenBitValueSurvivesBothForms) {
  for (const bool compact : {true, false}) {
    const std::string wire = written(compact, [](auto& out) {
      for (std::int32_t v = -32767; v <= 32767; ++v) out.write_signed_coord(v);
    });
    reading r(wire, compact);
    // Counted, so that a broken form shows as one failure and not as thousands.
    std::int32_t wrong = 0;
    for (std::int32_t v = -32767; v <= 32767; ++v)
      if (r.in.read_signed_coord() != v) ++wrong;
    EXPECT_EQ(wrong, 0) << "compact " << compact;
    EXPECT_EQ(r.left(), 0u);
  }
  // The one value outside the compact form's range comes back as 0; the
  // plain form keeps it.
  reading compact(written(true, [](auto& out) { out.write_signed_coord(-32768); }), true);
  // By the doubling rule -32768 needs 2 * 32768 + 1 = 65537. Cut to 16 bits that is 1, a zero with
  // its sign bit set.
  EXPECT_EQ(compact.in.read_signed_coord(), 0);
  reading plain(written(false, [](auto& out) { out.write_signed_coord(-32768); }), false);
  EXPECT_EQ(plain.in.read_signed_coord(), -32768);
}

TEST(rect_header, PseudoEncodingsTakeTheFiveByteForm) {
  // The left edge goes out as -1 and comes back as 65535, since a rect's coordinates are read as
  // unsigned 16-bit values. The encoding keeps its sign: -239 is 0xffffff11, too large for the
  // shorter forms.
  const vopa_abi::Rect r{-1, 2, 300, 16384};
  EXPECT_EQ(hex(written(true, [&](auto& out) { out.write_rect_header(r, -239); })),
            "c0 ff ff 02 81 2c c0 40 00 e0 ff ff ff 11");
  EXPECT_EQ(hex(written(false, [&](auto& out) { out.write_rect_header(r, -239); })),
            "ff ff 00 02 01 2c 40 00 ff ff ff 11");
  reading back(bytes("c0 ff ff 02 81 2c c0 40 00 e0 ff ff ff 11"), true);
  const jorm::rect_header h = back.in.read_rect_header();
  EXPECT_EQ(h.rect.left, 65535);
  EXPECT_EQ(h.rect.top, 2);
  EXPECT_EQ(h.rect.width, 300);
  EXPECT_EQ(h.rect.height, 16384);
  EXPECT_EQ(h.encoding, -239);
}

}  // namespace
