// A sharer that lies about sizes: the viewer must neither allocate what it
// names nor draw outside its frame, and the first fault ends the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoder/decoder_harness.h"
#include "protocol/encodings.h"
#include "zrle/zrle_fixture.h"

namespace jorm_test {
namespace {

using jorm::decoder;

// Sends a decoder that is past its handshake messages whose sizes are too large or point outside
// the 64 x 48 frame. Each table entry builds its bytes, names the expected log text if the stream
// must fail, and may add a check of its own on frames and allocations. The shared test then
// confirms that a failed stream is closed, emptied and deaf to further input, or that a tolerated
// one is still up. Two separate tests cover the sizes in ServerInit and the cap on buffered input.
struct hostile_case {
  const char* name;
  std::function<std::string()> script;  // after a handshake on 64 x 48
  const char* error;                    // null: the stream stays up
  // May be empty. It runs for failing and surviving streams alike, before the common checks.
  std::function<void(ready_decoder&)> check;
};

std::vector<hostile_case> hostile_cases() {
  return {
      {"copy_rect_source_outside",
       [] {
         // The source starts inside the frame but ends outside it: 60 + 8 = 68 is past 64, and 44
         // + 8 = 52 is past 48.
         server_script s;
         return s.update(1).rect(0, 0, 8, 8, jorm::enc_copy_rect).coord(60).coord(44).take();
       },
       "exc:invalid update sizes", {}},
      {"copy_rect_source_past_65535",
       [] {
         // 65535 + 8 is 65543, which cut to 16 bits would be 7 and look as if it lay inside the
         // frame.
         server_script s;
         return s.update(1).rect(0, 0, 8, 8, jorm::enc_copy_rect).coord(65535).coord(0).take();
       },
       "exc:invalid update sizes", {}},
      {"desktop_size_65535",
       [] {
         server_script s;
         return s.update(1).rect(0, 0, 65535, 65535, jorm::enc_desktop_size).take();
       },
       "exc:invalid framebuffer size",
       [](ready_decoder& h) { EXPECT_EQ(h.transport->allocations().size(), 1u); }},
      {"desktop_size_over_64_mpixel",
       [] {
         // 8192 x 8193 is 67117056 pixels, one row more than 64 Mi. Each side is below the 16384
         // that ServerInit accepts, so the area is what counts.
         server_script s;
         return s.update(1).rect(0, 0, 8192, 8193, jorm::enc_desktop_size).take();
       },
       "exc:invalid framebuffer size", {}},
      {"raw_20000_wide",
       [] {
         server_script s;
         return s.update(1).rect(0, 0, 20000, 1, jorm::enc_raw).take();
       },
       "exc:invalid update sizes", {}},
      {"cursor_1024_skipped",
       [] {
         server_script s;
         s.update(2).rect(0, 0, 1024, 1024, jorm::enc_cursor);
         // Four bytes a pixel make 4 MiB, and the mask has 128 bytes for each of 1024 rows. The
         // decoder must skip exactly that much, or the raw rectangle behind it would be read from
         // the wrong place.
         s.raw(std::string(std::size_t{1024} * 1024 * 4 + 128 * 1024, '\xff'));
         return s.rect(0, 0, 1, 1, jorm::enc_raw).raw_pixels(1, 1, 0x00FF0000).take();
       },
       nullptr,
       [](ready_decoder& h) {
         EXPECT_EQ(h.frame0().cursor_calls(), 0);
         EXPECT_EQ(h.frame0().pixel(0, 0), 0xFFFF0000u);
         EXPECT_EQ(h.frame0().presents(), 1);
       }},
      {"cursor_257_wide_skipped",
       [] {
         server_script s;
         s.update(1).rect(0, 0, 257, 1, jorm::enc_cursor).raw_pixels(257, 1, 0x00FFFFFF);
         // A mask row is rounded up to whole bytes: 257 bits take 33, while the 256 of the next
         // case take 32.
         return s.raw(std::string(33, '\xff')).take();
       },
       nullptr, [](ready_decoder& h) { EXPECT_EQ(h.frame0().cursor_calls(), 0); }},
      {"cursor_256_wide_taken",
       [] {
         server_script s;
         s.update(1).rect(0, 0, 256, 1, jorm::enc_cursor).raw_pixels(256, 1, 0x00FFFFFF);
         return s.raw(std::string(32, '\xff')).take();
       },
       nullptr,
       [](ready_decoder& h) {
         EXPECT_EQ(h.frame0().cursor_calls(), 1);
         EXPECT_EQ(h.frame0().cursor_size().width, 256);
       }},
      {"cursor_4096_over_the_input_cap",
       [] {
         server_script s;
         // The pixels alone would be 64 MiB and the mask 2 MiB more. Only 4096 bytes follow, so
         // the refusal has to come from the announced size and not from a full buffer.
         return s.update(1).rect(0, 0, 4096, 4096, jorm::enc_cursor).raw(std::string(4096, '\xff')).take();
       },
       "exc:input above limit", {}},
      {"colour_map_from_250_with_10",
       [] {
         server_script s;
         // Ten colours from 250 would fill entries 250 to 259, but an 8-bit index ends at 255. If
         // the rest wrapped round, the seventh colour would land in entry 0, which is why index 0
         // is drawn too.
         s.u8(1).u8(0).u16(250).u16(10);
         for (int i = 0; i < 10; ++i) s.u16(0x0100 + i).u16(0x0200 + i).u16(0x0300 + i);
         // An 8-bit mapped format, then pixels of index 255 and 0.
         s.update(3).rect(0, 0, 0, 0, jorm::enc_pixel_format);
         jorm::write_pixel_format(s.out, zrle_test::format(8, 8, false, 0, 0, 0, 0, 0, 0, false));
         s.rect(0, 0, 1, 1, jorm::enc_raw).u8(255);
         return s.rect(1, 0, 1, 1, jorm::enc_raw).u8(0).take();
       },
       nullptr,
       [](ready_decoder& h) {
         EXPECT_EQ(h.frame0().pixel(0, 0), 0xFF050505u);  // entry 255, the sixth colour
         EXPECT_EQ(h.frame0().pixel(1, 0), 0xFF000000u);  // entry 0 untouched
       }},
      {"name_of_4_gigabytes_never_completes",
       [] {
         server_script s;
         // Adding the 8 header bytes to this length in 32 bits would wrap to 7 and make the
         // message look complete. The decoder must go on waiting instead.
         return s.u8(3).u8(0).u8(0).u8(0).u32(0xFFFFFFFFu).raw(std::string(1000, 'x')).take();
       },
       nullptr,
       [](ready_decoder& h) { EXPECT_EQ(h.state(), decoder::state_message); }},
  };
}

class hostile_sharer : public ::testing::TestWithParam<hostile_case> {};

TEST_P(hostile_sharer, bounded_and_stopped_on_the_first_fault) {
  const hostile_case& c = GetParam();
  // Declared before the decoder, so it is in place while the decoder is built, fed and torn down.
  log_lines log;
  ready_decoder h;
  h.feed(c.script());
  EXPECT_EQ(h.frame0().bad_calls(), 0);
  if (c.check) c.check(h);
  if (c.error) {
    EXPECT_TRUE(logged(log, c.error));
    EXPECT_EQ(h.state(), decoder::state_stopped);
    EXPECT_EQ(h.transport->closes(), 1);
    EXPECT_EQ(h.dec->unparsed_size(), 0);
    // Nothing more is read or drawn.
    server_script s;
    h.feed(s.update(1).rect(0, 0, 1, 1, jorm::enc_raw).raw_pixels(1, 1, 0x00FF0000).take());
    EXPECT_EQ(h.dec->unparsed_size(), 0);
    EXPECT_EQ(h.transport->states().back(), decoder::state_stopped);
  } else {
    EXPECT_NE(h.state(), decoder::state_stopped);
    EXPECT_EQ(h.transport->closes(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(server, hostile_sharer, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(hostile_server_init, sizes_past_the_limits_allocate_nothing) {
  struct size_case {
    std::uint32_t w, h;
    bool taken;
  };
  // One side may reach 16384 but not 16385, and 8192 x 8193 fails by its area although both sides
  // are allowed.
  const std::vector<size_case> cases = {
      {65535, 65535, false}, {16385, 1, false}, {1, 16385, false}, {8192, 8193, false}, {16384, 16, true}};
  for (const size_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    decoder_harness h;
    server_script s;
    h.feed(s.handshake().server_init(c.w, c.h).take());
    EXPECT_EQ(h.transport->allocations().size(), c.taken ? 1u : 0u);
    EXPECT_EQ(h.state(), c.taken ? decoder::state_message : decoder::state_stopped);
  }
}

// A message that never completes may not grow the buffer past 64 MiB.
TEST(hostile_input, unparsed_input_is_capped) {
  log_lines log;
  ready_decoder h;
  server_script s;
  // The name is announced as 100 MiB, above the cap, so the buffer limit is reached before the
  // message can complete.
  h.feed(s.u8(3).u8(0).u8(0).u8(0).u32(100u << 20).take());
  // 8 header bytes and these make exactly 64 MiB.
  const std::string chunk(std::size_t{16} << 20, 'x');
  h.feed(chunk.substr(8));
  for (int i = 0; i < 3; ++i) h.feed(chunk);
  // Exactly 64 MiB is still accepted; the single byte fed next is what ends the stream.
  EXPECT_EQ(h.state(), decoder::state_message);
  h.feed("y");
  EXPECT_TRUE(logged(log, "exc:input above limit"));
  EXPECT_EQ(h.state(), decoder::state_stopped);
  EXPECT_EQ(h.dec->unparsed_size(), 0);
}

}  // namespace
}  // namespace jorm_test
