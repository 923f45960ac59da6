// Input streams: what they release from the received buffer, strings and
// their caps, the version string and the message records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "netbuf/netbuf.h"
#include "stream_bytes.h"
#include "streams/incomplete.h"
#include "streams/records.h"
#include "streams/stream_in_nb.h"
#include "support/exception_text.h"
#include "support/hex_text.h"

// The largest allocation made on a thread while it watches, to show that a
// peer's length alone sizes no memory.
namespace {
// Checks how the input stream consumes a received buffer, how it caps what a peer sends, and how
// the message records are parsed. Most tests build the bytes with `written` or from hex text, read
// them through `reading`, and then read a marker byte or ask for the bytes left, which shows that
// the reader stopped exactly at the end of its message. The record readers start after the type
// byte, so a test either reads that byte first or cuts it off. The replaced operator new below
// serves the one test that measures allocations.
std::atomic<std::size_t> largest_allocation{0};
// Set per thread, so allocations made meanwhile by other threads do not count, although the
// recorded maximum is shared.
thread_local bool watching_allocations = false;
}  // namespace

// Replaces the global operator new for the whole test program. A request for 0 bytes is raised to
// 1, because malloc(0) may return null while operator new must return a real pointer or throw.
void* operator new(std::size_t n) {
  if (watching_allocations && n > largest_allocation.load()) largest_allocation = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Out of line, so the compiler does not pair a new expression with free.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced as well: memory from malloc has to go back through free, whichever
// form of delete the compiler calls.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qor_test::bytes;
using qor_test::hex;
using stream_test::reading;
using stream_test::written;

TEST(stream_in_nb, ReleaseDropsWhatWasReadAndTellsWhetherBytesRemain) {
  vopa::netbuf empty;
  jorm::stream_in_nb over_empty(&empty);
  EXPECT_FALSE(over_empty.release());
  // A stream with no buffer at all answers like one over an empty buffer.
  jorm::stream_in_nb over_nothing(nullptr);
  EXPECT_FALSE(over_nothing.release());

  vopa::netbuf buffer = vopa::netbuf::from_string(bytes("01 02 03"));
  jorm::stream_in_nb in(&buffer);
  EXPECT_TRUE(in.release());  // nothing read yet
  EXPECT_EQ(buffer.size(), 3);
  EXPECT_EQ(in.read_u16(), 0x0102);
  EXPECT_TRUE(in.release());
  // The two bytes of the u16 left the buffer at the release, not at the read.
  EXPECT_EQ(hex(buffer.to_string()), "03");
  EXPECT_EQ(in.read_u8(), 3);
  EXPECT_FALSE(in.release());
  EXPECT_TRUE(buffer.empty());
}

// The owner's loop: release before each message; a message cut short stays
// whole in the buffer and is read again from its first byte.
TEST(stream_in_nb, AMessageCutShortIsReadAgainFromItsFirstByte) {
  vopa::netbuf buffer = vopa::netbuf::from_string(bytes("00 07 81"));
  jorm::stream_in_nb in(&buffer);
  in.set_compact(true);
  EXPECT_TRUE(in.release());
  EXPECT_EQ(in.read_u16(), 7);
  EXPECT_TRUE(in.release());
  EXPECT_THROW(in.read_compact_u32(), jorm::incomplete);
  // 81 opens a two-byte value. The release before it had already dropped 00 07, so only the
  // unfinished value is kept.
  EXPECT_EQ(hex(buffer.to_string()), "81");

  buffer.append(bytes("2c"));
  jorm::stream_in_nb again(&buffer);
  // The compact flag belongs to the stream and not to the buffer, so a new reader needs it set
  // again.
  again.set_compact(true);
  EXPECT_TRUE(again.release());
  EXPECT_EQ(again.read_compact_u32(), 300u);
  EXPECT_FALSE(again.release());
}

// What a message cut short still needs counts from the front of what is
// left after the last release: its owner waits for that many bytes.
TEST(stream_in_nb, AShortReadTellsHowManyBytesTheMessageNeeds) {
  vopa::netbuf buffer = vopa::netbuf::from_string(bytes("00 05 00 00 00 08 41 42"));
  jorm::stream_in_nb in(&buffer);
  EXPECT_EQ(in.bytes_needed(), 0u);
  EXPECT_TRUE(in.release());
  EXPECT_EQ(in.read_u16(), 5);
  EXPECT_TRUE(in.release());
  // A string of 8 bytes after its 4-byte length, 2 of them there.
  EXPECT_THROW(in.read_string(1024), jorm::incomplete);
  // 4 bytes of length and 8 of text. The 00 05 in front no longer counts, as it was released, and
  // the 6 bytes already there are part of the 12.
  EXPECT_EQ(in.bytes_needed(), 12u);
  EXPECT_EQ(buffer.size(), 6);
}

TEST(stream_in_nb, ReadsOverABufferOfManyPieces) {
  vopa::netbuf buffer;
  // One read of 7 bytes has to cross both joins, after 2 bytes and after 3.
  for (const char* piece : {"ab", "c", "defg"}) buffer.append(vopa::netbuf::from_string(piece));
  jorm::stream_in_nb in(&buffer);
  char text[7];
  in.read_bytes(text, 7);
  EXPECT_EQ(std::string(text, 7), "abcdefg");
}

TEST(read_string, NeedsAllItsBytesBeforeItAllocates) {
  // The length says 4294967280 bytes and only 10 follow. The limit passed below is larger still,
  // so it is the missing bytes that stop the read.
  reading r(bytes("ff ff ff f0") + std::string(10, 'x'));
  largest_allocation = 0;
  watching_allocations = true;
  EXPECT_THROW(r.in.read_string(0xFFFFFFFF), jorm::incomplete);
  watching_allocations = false;
  // The bound leaves room for small allocations on the way, yet is far below the announced length.
  EXPECT_LT(largest_allocation.load(), 4096u);
  // The 4 length bytes and the 10 of text: a read that failed consumes nothing, even though `left`
  // calls release.
  EXPECT_EQ(r.left(), 14u);
}

TEST(read_string, ALongTextIsCutAndItsRestSkipped) {
  struct row {
    const char* name;
    std::uint32_t length;
    std::uint32_t limit;
    std::uint32_t kept;
  };
  // With 11 letters and a limit of 10, the first 10 are returned and the last is skipped. The 0x5A
  // written after the text is read correctly only if that skip happened.
  for (const row& c : {row{"below", 5, 10, 5}, row{"at", 10, 10, 10}, row{"above", 11, 10, 10},
                       row{"empty", 0, 10, 0}}) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::uint32_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    reading r(written(false, [&](auto& out) {
      out.write_string(text);
      out.write_u8(0x5A);
    }));
    EXPECT_EQ(r.in.read_string(c.limit), text.substr(0, c.kept));
    EXPECT_EQ(r.in.read_u8(), 0x5A);
  }
}

TEST(read_cut_text, KeepsOneMebibyteAndTheStreamStaysInStep) {
  const std::string text(jorm::max_cut_text + 100, 'c');
  reading r(written(false, [&](auto& out) {
    out.write_cut_text(text);
    // This second message can be read only if the 100 bytes over the cap were consumed with the
    // first.
    out.write_cut_text("next", jorm::msg_client_cut_text);
  }));
  EXPECT_EQ(r.in.read_u8(), jorm::msg_server_cut_text);
  EXPECT_EQ(r.in.read_cut_text().size(), jorm::max_cut_text);
  EXPECT_EQ(r.in.read_u8(), jorm::msg_client_cut_text);
  EXPECT_EQ(r.in.read_cut_text(), "next");
  EXPECT_EQ(r.left(), 0u);
}

TEST(version, WrittenAndParsed) {
  EXPECT_EQ(written(false, [](auto& out) { out.write_version(3, 9); }), "RFB 003.009\n");
  struct row {
    const char* text;
    int major;
    int minor;
  };
  // Each text is 12 bytes long, the fixed size of the version message, and is consumed whole even
  // where it does not parse. Both numbers start at -1, so a part that cannot be read shows as -1:
  // 003.xyz gives 3 and -1.
  for (const row& c : {row{"RFB 003.008\n", 3, 8}, row{"RFB 004.001\n", 4, 1},
                       row{"RFB 003.xyz\n", 3, -1}, row{"HTTP/1.1 200", -1, -1},
                       row{"RFB 1.2     ", 1, 2}}) {
    SCOPED_TRACE(c.text);
    reading r(c.text);
    int major = -1;
    int minor = -1;
    r.in.read_version(major, minor);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(r.left(), 0u);
  }
  // 10 of the 12 bytes, so this is incomplete and not a malformed version.
  reading short_one("RFB 003.00");
  int major = -1;
  int minor = -1;
  EXPECT_THROW(short_one.in.read_version(major, minor), jorm::incomplete);
}

TEST(set_encodings, KeepsAtMost255AndReadsTheRest) {
  // 255 and 256 sit on both sides of the cap. Of 700 entries, 445 are read and dropped before the
  // 0x77 marker.
  for (const int count : {0, 3, 255, 256, 700}) {
    SCOPED_TRACE(count);
    std::vector<std::int32_t> list;
    for (int i = 0; i < count; ++i) list.push_back(-i * 1000);
    reading r(written(false, [&](auto& out) {
      out.write_set_encodings(list.data(), static_cast<std::uint16_t>(list.size()));
      out.write_u8(0x77);
    }));
    EXPECT_EQ(r.in.read_u8(), jorm::msg_set_encodings);
    jorm::set_encodings got;
    r.in.read_set_encodings(got);
    const std::uint32_t kept = std::min(count, 255);
    ASSERT_EQ(got.count, kept);
    for (std::uint32_t i = 0; i < kept; ++i) EXPECT_EQ(got.encodings[i], list[i]);
    EXPECT_EQ(r.in.read_u8(), 0x77);
  }
  // The compact flag does not touch this message: the count keeps its 2 bytes and each encoding
  // its 4.
  EXPECT_EQ(hex(written(true, [](auto& out) {
              const std::int32_t two[] = {16, -239};
              out.write_set_encodings(two, 2);
            })),
            "02 00 00 02 00 00 00 10 ff ff ff 11");
}

TEST(update_request, FlagsSplitIntoTheirFields) {
  jorm::update_request request;
  request.incremental = true;
  request.jpeg_level = 5;
  request.lossy = true;
  request.rect = {1, 2, 640, 480};
  const std::string wire = written(false, [&](auto& out) { out.write_update_request(request); });
  // The flag byte 0x35 is 0x14, the level 5 shifted up by two bits, plus 0x01 and 0x20 for the
  // incremental and lossy flags.
  EXPECT_EQ(hex(wire), "03 35 00 01 00 02 02 80 01 e0");

  reading r(wire.substr(1));
  jorm::update_request got;
  r.in.read_update_request(got);
  EXPECT_TRUE(got.incremental);
  EXPECT_FALSE(got.clear_encoders);
  EXPECT_EQ(got.jpeg_level, 5);
  EXPECT_TRUE(got.lossy);
  EXPECT_EQ(got.rect.width, 640);
  EXPECT_EQ(got.rect.height, 480);

  reading clear(bytes("02 00 00 00 00 00 01 00 01"));
  // `got` still holds the first request, so the reader has to overwrite the fields whose bits are
  // now clear.
  clear.in.read_update_request(got);
  EXPECT_FALSE(got.incremental);
  EXPECT_TRUE(got.clear_encoders);
  EXPECT_EQ(got.jpeg_level, 0);
  EXPECT_FALSE(got.lossy);
}

// The update's flag byte chooses the form of its count and everything after
// it, but only on a connection that agreed the compact form.
TEST(update_header, TheFlagsAndTheAgreedFormChooseTheCount) {
  struct row {
    const char* name;
    bool agreed;
    const char* wire;  // after the type byte
    std::uint8_t flags;
    std::int16_t count;
  };
  // 1000 is 0x3e8, so its compact form is 0x80 | 3 and then e8. In the third row the flag bit
  // arrives without the agreement: it is reported as 0 and the count is read as two plain bytes.
  for (const row& c : {row{"compact", true, "01 83 e8", 1, 1000},
                       row{"plain on a compact connection", true, "00 03 e8", 0, 1000},
                       row{"flag on a plain connection", false, "01 03 e8", 0, 1000},
                       row{"negative count", false, "00 ff ff", 0, -1}}) {
    SCOPED_TRACE(c.name);
    reading r(bytes(c.wire), c.agreed);
    jorm::update_header h;
    r.in.read_update_header(h);
    EXPECT_EQ(h.flags, c.flags);
    EXPECT_EQ(h.count, c.count);
    // Reading the header also switches the stream, so what follows is read in the form the flags
    // chose.
    EXPECT_EQ(r.in.compact(), c.flags != 0);
    EXPECT_EQ(r.left(), 0u);
  }
  EXPECT_EQ(hex(written(true, [](auto& out) { out.write_update_header({1, 300}); })),
            "00 01 81 2c");
  EXPECT_EQ(hex(written(true, [](auto& out) { out.write_update_header({0, 300}); })),
            "00 00 01 2c");
}

// Colours past index 255 have no entry in the map: they are read and
// dropped, and the count says how many landed.
TEST(colour_map_entries, KeepsTheColoursInsideTheMap) {
  struct row {
    const char* name;
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t kept;
  };
  // Index 255 is the last entry: 250 + 6 just fits, while 250 + 10 keeps 6 and drops 4. With a
  // first index of 300 nothing lands, but `first` is still reported as sent.
  for (const row& c : {row{"inside", 10, 3, 3}, row{"up to the end", 250, 6, 6},
                       row{"past the end", 250, 10, 6}, row{"all past", 300, 4, 0},
                       row{"whole map and more", 0, 600, 256}}) {
    SCOPED_TRACE(c.name);
    for (const bool compact : {true, false}) {
      const std::string wire = written(compact, [&](auto& out) {
        out.write_u8(jorm::msg_colour_map_entries);
        // This flag has to match the form used for the coordinates after it, because the reader
        // picks its form from here.
        out.write_u8(compact ? 1 : 0);
        out.write_coord(c.first);
        out.write_coord(c.count);
        for (std::uint32_t i = 0; i < c.count; ++i) {
          out.write_coord(i);
          out.write_coord(i + 1);
          // The three parts of a colour differ from each other and from entry to entry, so a
          // swapped part or a shifted entry shows.
          out.write_coord(65535 - i);
        }
        out.write_u8(0x42);
      });
      reading r(wire.substr(1), compact);
      jorm::colour_map_update got;
      r.in.read_colour_map_entries(got);
      EXPECT_EQ(got.first, c.first);
      ASSERT_EQ(got.count, c.kept);
      for (std::uint32_t i = 0; i < c.kept; ++i) {
        const jorm::colour want{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                                static_cast<std::uint16_t>(65535 - i)};
        EXPECT_EQ(got.colours[i], want);
      }
      EXPECT_EQ(r.in.read_u8(), 0x42);
    }
  }
}

TEST(colour_map_entries, WrittenWithTheStreamsForm) {
  jorm::colour_map_update update;
  update.first = 1;
  update.count = 1;
  // 13107 is 0x3333 and fits 14 bits, hence b3 33 in the compact form. 65535 needs the three-byte
  // form.
  update.colours[0] = {0, 13107, 65535};
  EXPECT_EQ(hex(written(true, [&](auto& out) { out.write_colour_map_entries(update); })),
            "01 01 01 01 00 b3 33 c0 ff ff");
  EXPECT_EQ(hex(written(false, [&](auto& out) { out.write_colour_map_entries(update); })),
            "01 00 00 01 00 01 00 00 33 33 ff ff");
  // A flag byte of 0 turns the compact form off for the rest of the message.
  reading r(bytes("00 00 01 00 01 00 00 33 33 ff ff"), true);
  jorm::colour_map_update got;
  r.in.read_colour_map_entries(got);
  EXPECT_EQ(got.colours[0], update.colours[0]);
  EXPECT_EQ(r.left(), 0u);
}

TEST(console_buffer, IsReadAndDropped) {
  // The body takes 15 bytes, and 0x99 is the first byte after it.
  reading r(bytes("00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 99"));
  r.in.read_console_buffer();
  EXPECT_EQ(r.in.read_u8(), 0x99);
  reading cut(bytes("00 00 01 00 00 00 02"));
  EXPECT_THROW(cut.in.read_console_buffer(), jorm::incomplete);
}

}  // namespace
