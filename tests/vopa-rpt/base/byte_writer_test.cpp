/*
 * Checks how vopa::byte_writer fills a buffer owned by the caller, and that a write which does not
 * fit throws before it changes the buffer or the count. Buffers start out full of '?', so a byte
 * written by mistake is visible. The integer and LEB128 cases are the tables the reader's tests
 * use, run in the other direction. Where the message matters, failure_of turns the exception into
 * text.
 */
#include "base/byte_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "wire_cases.h"

namespace {

using namespace wire_cases;
using vopa::byte_writer;

// Writes one integer of the case's width and order.
void write_case(byte_writer& writer, const integer_case& c) {
  // The type of the argument sets how many bytes go out, so the casts choose the width.
  switch (c.width) {
    case 1:
      writer.write_u8(static_cast<std::uint8_t>(c.value));
      break;
    case 2:
      writer.write(static_cast<std::uint16_t>(c.value), c.order);
      break;
    case 4:
      writer.write(static_cast<std::uint32_t>(c.value), c.order);
      break;
    default:
      writer.write(c.value, c.order);
  }
}

// The text of the exception `write` throws, or "" when it throws none.
template <class Write>
std::string failure_of(Write write) {
  // Only vopa::exception is turned into text; another type would pass through and fail the test.
  try {
    write();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ByteWriter, WritesEachIntegerForm) {
  for (const integer_case& c : integer_cases) {
    SCOPED_TRACE(c.hex);
    std::string out(static_cast<std::size_t>(c.width), '?');
    byte_writer writer(out.data(), out.size());
    write_case(writer, c);
    EXPECT_EQ(hex(out), c.hex);
    EXPECT_EQ(writer.written(), out.size());
    EXPECT_EQ(writer.remaining(), 0u);
  }
}

TEST(ByteWriter, IntegerThatDoesNotFitThrowsAndWritesNothing) {
  for (const integer_case& c : integer_cases) {
    SCOPED_TRACE(c.hex);
    // One byte taken, then one byte short of the integer.
    std::string out(static_cast<std::size_t>(c.width), '?');
    byte_writer writer(out.data(), out.size());
    writer.write_u8('a');
    const std::string failure = failure_of([&] { write_case(writer, c); });
    EXPECT_EQ(failure, ":Error in 'byte_writer': no room for " + std::to_string(c.width) +
                           " bytes, " + std::to_string(c.width - 1) + " left");
    EXPECT_EQ(out, "a" + std::string(static_cast<std::size_t>(c.width - 1), '?'));
    EXPECT_EQ(writer.written(), 1u);
  }
}

TEST(ByteWriter, Leb128TakesOnlyTheBytesItNeeds) {
  for (const leb128_case& c : leb128_cases) {
    SCOPED_TRACE(c.hex);
    const std::size_t size = bytes(c.hex).size();
    std::string out(size, '?');
    byte_writer writer(out.data(), out.size());
    writer.write_leb128(c.value);
    EXPECT_EQ(hex(out), c.hex);
    EXPECT_EQ(writer.written(), size);

    // The number's first bytes would fit here, so the writer has to know the whole size before it
    // stores one.
    std::string short_by_one(size - 1, '?');
    byte_writer no_room(short_by_one.data(), short_by_one.size());
    EXPECT_THROW(no_room.write_leb128(c.value), vopa::exception);
    EXPECT_EQ(short_by_one, std::string(size - 1, '?'));
    EXPECT_EQ(no_room.written(), 0u);
  }
}

TEST(ByteWriter, PrefixedFieldsAndBytes) {
  std::string out(16, '?');
  byte_writer writer(out.data(), out.size());
  writer.write_prefixed<std::uint16_t>("abc", big);
  writer.write_prefixed<std::uint32_t>("", little);
  writer.write_bytes("xy");
  writer.write_bytes("");
  // The fields take 2 + 3, 4 + 0 and 2 bytes, 11 of the 16, which leaves the 5 that the messages
  // below count on.
  EXPECT_EQ(out.substr(0, writer.written()), bytes("00 03") + "abc" + bytes("00 00 00 00") + "xy");

  // A field too long for its length, and one too long for the room left.
  const std::string big_field(0x10000, 'f');
  // 65536 is one more than a 2-byte length can hold. The room is too small as well, so the message
  // shows that the length is checked first.
  EXPECT_EQ(failure_of([&] { writer.write_prefixed<std::uint16_t>(big_field, big); }),
            ":Error in 'byte_writer': a field of 65536 bytes is too long for a 2-byte length");
  // The length and the field are checked together as 2 + 5 = 7 bytes; otherwise the length alone
  // would be left in the buffer.
  EXPECT_EQ(failure_of([&] { writer.write_prefixed<std::uint16_t>("abcde", big); }),
            ":Error in 'byte_writer': no room for 7 bytes, 5 left");
  EXPECT_THROW(writer.write_bytes("abcdef"), vopa::exception);
  EXPECT_EQ(writer.written(), 11u);
  EXPECT_EQ(out.substr(11), "?????");

  // No room at all, not even a pointer.
  byte_writer none(nullptr, 0);
  // Writing zero bytes must succeed on a null buffer.
  none.write_bytes("");
  EXPECT_THROW(none.write_u8(0), vopa::exception);
  EXPECT_EQ(none.written(), 0u);
}

}  // namespace
