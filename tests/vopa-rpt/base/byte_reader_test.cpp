/*
 * Checks how vopa::byte_reader takes integers, LEB128 numbers, length-prefixed fields and plain
 * runs out of a block it does not own, and that a refused read leaves both the output and the
 * position as they were. Bytes written as hex are decoded, copied by exact() into a block of their
 * own, and given to a new reader. Where a case ends in an extra "z", one byte remaining shows that
 * the read stopped at its own end. The integer tests go through read_case, which turns a width
 * known only at run time into a typed read.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire_cases.h"

namespace {

using namespace wire_cases;
using vopa::byte_reader;
using vopa::leb128_read;

// A value no case reads, to show that a refused read leaves its output alone.
constexpr std::uint64_t untouched = 0xa5a5a5a5a5a5a5a5;

// The bytes in a heap block of exactly their size (a short string would sit
// inside a larger one), so that the sanitizer tree sees any read past them.
std::vector<char> exact(const std::string& data) {
  // For empty data the vector's pointer may be null, so the empty cases also need a reader that
  // takes a null pointer with size 0.
  return std::vector<char>(data.begin(), data.end());
}

// Reads through a variable of the exact type T and widens the result. A single byte has no order,
// so `order` goes unused for it.
template <class T>
bool read_into(byte_reader& reader, vopa::byte_order order, std::uint64_t& value) {
  // The cast keeps the low bytes of the pattern: 0xa5 for one byte, 0xa5a5 for two.
  T read = static_cast<T>(untouched);
  bool done;
  if constexpr (sizeof(T) == 1)
    done = reader.read_u8(read);
  else
    done = reader.read(read, order);
  // Copied after a refused read too, so that the caller can see whether the reader wrote to its
  // output.
  value = read;
  return done;
}

// Reads one integer of the case's width and order into value.
bool read_case(byte_reader& reader, const integer_case& c, std::uint64_t& value) {
  switch (c.width) {
    case 1:
      return read_into<std::uint8_t>(reader, c.order, value);
    case 2:
      return read_into<std::uint16_t>(reader, c.order, value);
    case 4:
      return read_into<std::uint32_t>(reader, c.order, value);
    default:
      return read_into<std::uint64_t>(reader, c.order, value);
  }
}

// What read_into hands back when the reader refused and left the variable alone. For width 2 the
// mask is (1 << 16) - 1, which gives 0xa5a5. Width 8 is returned unmasked because shifting a
// 64-bit value by 64 is undefined.
std::uint64_t untouched_of_width(int width) {
  return width == 8 ? untouched : untouched & ((1ULL << (8 * width)) - 1);
}

TEST(ByteReader, ReadsEachIntegerForm) {
  for (const integer_case& c : integer_cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> data = exact(bytes(c.hex) + "z");
    byte_reader reader(data.data(), data.size());
    std::uint64_t value = 0;
    ASSERT_TRUE(read_case(reader, c, value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reader.remaining(), 1u);
  }
}

// Tries each proper prefix of each case, the empty one included; a four-byte integer is cut to 0,
// 1, 2 and 3 bytes. The bytes that are there must stay unread, so remaining() equals the cut.
TEST(ByteReader, IntegerCutShortReadsNothing) {
  for (const integer_case& c : integer_cases) {
    const std::string whole = bytes(c.hex);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(std::string(c.hex) + " cut to " + std::to_string(cut));
      const std::vector<char> data = exact(whole.substr(0, cut));
      byte_reader reader(data.data(), data.size());
      std::uint64_t value = 0;
      EXPECT_FALSE(read_case(reader, c, value));
      EXPECT_EQ(value, untouched_of_width(c.width));
      EXPECT_EQ(reader.remaining(), cut);
    }
  }
}

TEST(ByteReader, Leb128) {
  struct accepted {
    std::string hex;
    std::uint64_t value;
  };
  std::vector<accepted> cases;
  for (const leb128_case& c : leb128_cases) cases.push_back({c.hex, c.value});
  // Longer than needed, but each ends within ten bytes.
  cases.push_back({"80 00", 0});
  // The low seven bits of ff give 127, and the three groups after it add only zeros.
  cases.push_back({"ff 80 80 00", 127});
  cases.push_back({"80 80 80 80 80 80 80 80 80 00", 0});
  // The tenth byte carries bit 63 only.
  cases.push_back({"80 80 80 80 80 80 80 80 80 7f", 1ULL << 63});
  // Nine ff bytes fill bits 0 to 62. The lowest bit of 7e is clear, so bit 63 stays 0, and its
  // higher bits are dropped without an error.
  cases.push_back({"ff ff ff ff ff ff ff ff ff 7e", (1ULL << 63) - 1});
  for (const accepted& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string number = bytes(c.hex);
    const std::vector<char> data = exact(number + "z");
    byte_reader reader(data.data(), data.size());
    std::uint64_t value = 0;
    ASSERT_EQ(reader.read_leb128(value), leb128_read::ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reader.remaining(), 1u);
  }
}

TEST(ByteReader, Leb128TruncatedOrTooLongReadsNothing) {
  // Nine bytes that all announce another are merely truncated, since a tenth could still end the
  // number. Once the tenth announces one more the answer is too_long, even if a 00 follows that
  // would end it.
  const std::string nine(9, '\x80');
  const struct {
    std::string data;
    leb128_read outcome;
  } cases[] = {
      {"", leb128_read::truncated},
      {bytes("80"), leb128_read::truncated},
      {bytes("ff ff"), leb128_read::truncated},
      {nine, leb128_read::truncated},
      {nine + bytes("80"), leb128_read::too_long},
      {nine + bytes("80 00"), leb128_read::too_long},
      {std::string(11, '\xff'), leb128_read::too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.data));
    const std::vector<char> data = exact(c.data);
    byte_reader reader(data.data(), data.size());
    // Starts from the pattern rather than 0, so that a partial sum stored before the refusal would
    // show.
    std::uint64_t value = untouched;
    EXPECT_EQ(reader.read_leb128(value), c.outcome);
    EXPECT_EQ(value, untouched);
    EXPECT_EQ(reader.remaining(), c.data.size());
  }
}

// A field is a length of `width` bytes followed by that many bytes of data. The refused rows cover
// a length larger than the data behind it, a length that is itself cut short, and no data at all.
TEST(ByteReader, PrefixedFields) {
  using vopa::byte_order;
  const struct {
    int width;
    byte_order order;
    std::string data;
    bool read;
    std::string field;  // when read
    std::size_t left;   // when read
  } cases[] = {
      {2, byte_order::big, bytes("00 03") + "abcz", true, "abc", 1},
      {2, byte_order::little, bytes("03 00") + "abc", true, "abc", 0},
      {4, byte_order::little, bytes("03 00 00 00") + "abcz", true, "abc", 1},
      {4, byte_order::big, bytes("00 00 00 00") + "z", true, "", 1},
      {8, byte_order::big, bytes("00 00 00 00 00 00 00 01") + "A", true, "A", 0},
      {2, byte_order::big, bytes("00 04") + "abc", false, "", 0},
      {2, byte_order::big, bytes("00"), false, "", 0},
      {2, byte_order::big, "", false, "", 0},
      {4, byte_order::big, bytes("ff ff ff ff") + "abc", false, "", 0},
      // A length near 2^64 must not wrap the end around.
      {8, byte_order::little, std::string(8, '\xff') + "abc", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.data));
    const std::vector<char> data = exact(c.data);
    byte_reader reader(data.data(), data.size());
    std::string_view field = "kept";
    bool read = false;
    // The type of the length is a template argument, so the run-time width has to be mapped to a
    // call by hand.
    switch (c.width) {
      case 2:
        read = reader.read_prefixed<std::uint16_t>(field, c.order);
        break;
      case 4:
        read = reader.read_prefixed<std::uint32_t>(field, c.order);
        break;
      default:
        read = reader.read_prefixed<std::uint64_t>(field, c.order);
    }
    ASSERT_EQ(read, c.read);
    if (c.read) {
      EXPECT_EQ(field, c.field);
      EXPECT_EQ(reader.remaining(), c.left);
    } else {
      EXPECT_EQ(field, "kept");
      // The length was readable in some of these cases, yet it must be given back: "00 04" with
      // "abc" still has all 5 bytes remaining.
      EXPECT_EQ(reader.remaining(), c.data.size()) << "a refused field consumes its length too";
    }
  }
}

// Follows one reader through six bytes: two read and three skipped leave one, and each larger
// request is refused until that last byte is read.
TEST(ByteReader, BytesAndSkipStopAtTheEnd) {
  const std::vector<char> data = exact("abcdef");
  byte_reader reader(data.data(), data.size());
  std::string_view run;
  ASSERT_TRUE(reader.read_bytes(2, run));
  EXPECT_EQ(run, "ab");
  // Compared as void pointers because a failed check on char pointers would print them as C
  // strings, and this block has no terminator.
  EXPECT_EQ(static_cast<const void*>(run.data()), data.data()) << "a view, not a copy";
  EXPECT_TRUE(reader.skip(3));
  EXPECT_FALSE(reader.skip(2));
  EXPECT_FALSE(reader.read_bytes(2, run));
  // With five bytes consumed, adding SIZE_MAX to the position would wrap to 4 and seem to lie
  // inside the block.
  EXPECT_FALSE(reader.read_bytes(SIZE_MAX, run));
  EXPECT_FALSE(reader.skip(SIZE_MAX));
  EXPECT_EQ(run, "ab");
  ASSERT_EQ(reader.remaining(), 1u);
  ASSERT_TRUE(reader.read_bytes(1, run));
  EXPECT_EQ(run, "f");
  std::uint8_t byte = 7;
  EXPECT_FALSE(reader.read_u8(byte));
  EXPECT_EQ(byte, 7);
  // A request for zero bytes succeeds even at the end, and it replaces the old view with an empty
  // one.
  EXPECT_TRUE(reader.read_bytes(0, run));
  EXPECT_TRUE(run.empty());
  EXPECT_TRUE(reader.skip(0));

  // No bytes at all, not even a pointer.
  byte_reader none(nullptr, 0);
  EXPECT_FALSE(none.read_u8(byte));
  EXPECT_FALSE(none.skip(1));
  EXPECT_TRUE(none.read_bytes(0, run));
  std::uint64_t value = 0;
  EXPECT_EQ(none.read_leb128(value), leb128_read::truncated);
}

}  // namespace
