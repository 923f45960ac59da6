// Updates and their rectangles as the viewer draws them: bounds, pixel
// conversion, strips and tiles, the back buffer, size changes and the
// messages a client only skips.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder_harness.h"
#include "pixels/pixel_format.h"
#include "protocol/encodings.h"
#include "zrle/zrle_fixture.h"

namespace jorm_test {
namespace {

using jorm::decoder;

// Pixels sent as 0x00FF0000 are drawn with the alpha byte set to FF, so this is the value to look
// for in a frame.
constexpr std::uint32_t opaque_red = 0xFFFF0000u;

// A compressed ZRLE payload of a picture's rectangle, in the writer's form.
void zrle_payload(server_script& s, zrle_test::zrle_sender& sender, const vopa_abi::Rect& r) {
  const std::string block = sender.encode(r).data.to_string();
  // The byte count goes ahead of the compressed block, and it has to be the size of the encoded
  // block, not of the pixels.
  s.out.write_compact_u32(static_cast<std::uint32_t>(block.size()));
  s.raw(block);
}

// The colour changes with both x and y, so a tile drawn in the wrong place shows up: 64 columns
// further on, the first component's argument is 192 higher.
zrle_test::frame gradient(int w, int h) {
  zrle_test::frame f{w, h, std::vector<std::uint32_t>(std::size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.at(x, y) = zrle_test::rgb(x * 3, y * 5, (x ^ y) & 0xFF);
  return f;
}

// The script is a plain function pointer, so the lambdas in the table capture nothing and the
// bytes are built only when the test runs.
struct failure_case {
  const char* name;
  std::string (*script)();  // after the handshake on 64 x 48
  const char* error;
};

// Sends a rectangle header with nothing after it, so the decoder has to fail on the header's
// fields alone.
std::string rect_only(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t enc) {
  server_script s;
  s.update(1).rect(x, y, w, h, enc);
  return s.take();
}

// The two size cases miss the 64 x 48 frame by one pixel: 60 + 5 = 65 columns and 40 + 9 = 49
// rows. For the back buffer, x holds the frame drawn into and y the source frame, and index 2 is
// refused in either. The last case is no rectangle but a message type the decoder doesn't know.
std::vector<failure_case> failure_cases() {
  return {
      {"raw_one_past_the_right_edge", [] { return rect_only(60, 0, 5, 1, jorm::enc_raw); },
       "exc:invalid update sizes"},
      {"zrle_one_past_the_bottom", [] { return rect_only(0, 40, 8, 9, jorm::enc_zrle); },
       "exc:invalid update sizes"},
      {"hextile", [] { return rect_only(0, 0, 8, 8, jorm::enc_hextile); }, "exc:TODO"},
      {"unicode_clipboard_as_rect", [] { return rect_only(0, 0, 0, 0, jorm::enc_unicode_clipboard); },
       "exc:unsupported encoding type"},
      {"x_cursor", [] { return rect_only(0, 0, 0, 0, jorm::enc_x_cursor); }, "exc:unsupported encoding type"},
      {"back_buffer_frame_2", [] { return rect_only(2, 0, 0, 1, jorm::enc_back_buffer); },
       "exc:unsupported backbuffer idx"},
      {"back_buffer_source_2", [] { return rect_only(0, 2, 0, 1, jorm::enc_back_buffer); },
       "exc:unsupported backbuffer idx"},
      {"unknown_message", [] { return std::string("\x07", 1); }, "exc:unknown message"},
  };
}

class update_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(update_failure, stops_the_stream) {
  // The log capture is set up before the decoder is fed, so that the exception line is in it when
  // it is searched.
  log_lines log;
  ready_decoder h;
  h.feed(GetParam().script());
  EXPECT_TRUE(logged(log, GetParam().error));
  EXPECT_EQ(h.state(), decoder::state_stopped);
  // An error closes the transport once, not again while the decoder stops.
  EXPECT_EQ(h.transport->closes(), 1);
  // The bounds check has to come before drawing, so the frame must not have seen a bad call.
  EXPECT_EQ(h.frame0().bad_calls(), 0);
}

// The case name becomes part of the test's name, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(server, update_failure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(raw_rects, strips_of_16384_pixels_and_edges) {
  ready_decoder h(200, 300);
  server_script s;
  // 100 x 200: strips of 163 rows, then 37; the second rectangle ends
  // exactly at the frame's corner.
  s.update(2).rect(0, 0, 100, 200, jorm::enc_raw).raw_pixels(100, 200, 0x00123456);
  // 190 + 10 = 200 and 290 + 10 = 300, so this rectangle touches both far edges of the frame and
  // must still be accepted.
  s.rect(190, 290, 10, 10, jorm::enc_raw).raw_pixels(10, 10, 0x00FF0000);
  h.feed(s.take());
  const auto rects = h.frame0().put_rects();
  // A strip holds whole rows of at most 16384 pixels: 16384 / 100 gives 163 rows, which leaves 37
  // of the 200. With the small rectangle that makes three put calls.
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].height, 163);
  EXPECT_EQ(rects[1].top, 163);
  EXPECT_EQ(rects[1].height, 37);
  EXPECT_EQ(h.frame0().pixel(99, 199), 0xFF123456u);
  EXPECT_EQ(h.frame0().pixel(199, 299), opaque_red);
  // The column just right of the first rectangle stays untouched.
  EXPECT_EQ(h.frame0().pixel(100, 0), 0u);
  // Two rectangles in one update give one present, at the end of the update.
  EXPECT_EQ(h.frame0().presents(), 1);
  EXPECT_EQ(h.state(), decoder::state_message);
}

// The limit case of the strip size: 16384 / 16384 = 1 row, so two rows need two strips.
TEST(raw_rects, a_full_width_row_is_one_strip) {
  ready_decoder h(16384, 2);
  server_script s;
  s.update(1).rect(0, 0, 16384, 2, jorm::enc_raw).raw_pixels(16384, 2, 0x00010203);
  h.feed(s.take());
  const auto rects = h.frame0().put_rects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].height, 1);
  EXPECT_EQ(h.frame0().pixel(16383, 1), 0xFF010203u);
}

// The bytes stand in wire order and are sent as they are, while the drawn value is ARGB with full
// alpha.
struct pixel_case {
  const char* name;
  jorm::pixel_format format;
  std::vector<std::uint8_t> bytes;  // one pixel as sent
  std::uint32_t drawn;
};

// The 565 pixels are low byte first: 00 F8 is 0xF800, red at its maximum of 31, which must widen
// to 255 and not to 248. The two 32-bit cases send one colour in opposite byte orders and expect
// the same result.
std::vector<pixel_case> pixel_cases() {
  const jorm::pixel_format be32 = zrle_test::format(32, 24, true, 255, 255, 255, 16, 8, 0);
  const jorm::pixel_format le32 = zrle_test::format(32, 24, false, 255, 255, 255, 16, 8, 0);
  const jorm::pixel_format c565 = zrle_test::rgb565();
  const jorm::pixel_format c233 = zrle_test::bgr233();
  return {
      {"le32", le32, {0x56, 0x34, 0x12, 0x00}, 0xFF123456u},
      {"be32", be32, {0x00, 0x12, 0x34, 0x56}, 0xFF123456u},
      {"red_565", c565, {0x00, 0xF8}, 0xFFFF0000u},
      {"green_565", c565, {0xE0, 0x07}, 0xFF00FF00u},
      {"blue_565", c565, {0x1F, 0x00}, 0xFF0000FFu},
      {"white_233", c233, {0xFF}, 0xFFFFFFFFu},
      {"black_233", c233, {0x00}, 0xFF000000u},
  };
}

class raw_pixel : public ::testing::TestWithParam<pixel_case> {};

// The server switches the format with a PixelFormat rectangle, then sends
// one Raw pixel in it.
TEST_P(raw_pixel, converts_to_argb) {
  const pixel_case& c = GetParam();
  ready_decoder h(4, 4);
  server_script s;
  // The PixelFormat rectangle counts towards the update's two rectangles, and the new format
  // already holds for the one that follows it.
  s.update(2).rect(0, 0, 0, 0, jorm::enc_pixel_format);
  jorm::write_pixel_format(s.out, c.format);
  s.rect(1, 1, 1, 1, jorm::enc_raw);
  s.out.write_bytes(c.bytes.data(), c.bytes.size());
  h.feed(s.take());
  EXPECT_EQ(h.frame0().pixel(1, 1), c.drawn);
  EXPECT_EQ(h.state(), decoder::state_message);
}

INSTANTIATE_TEST_SUITE_P(formats, raw_pixel, ::testing::ValuesIn(pixel_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Map entries have 16 bits a component, and the low byte of each is drawn: 0x1234, 0x5678 and
// 0x9ABC give 34, 78 and BC.
TEST(raw_rects, colour_mapped_pixels_take_the_low_bits_of_the_map) {
  ready_decoder h(4, 4);
  server_script s;
  // Colour 5 of the map, then one pixel of index 5 in an 8-bit mapped format.
  s.u8(1).u8(0).u16(5).u16(1).u16(0x1234).u16(0x5678).u16(0x9ABC);
  // The map is sent before the format that uses it, and entry 5 must still be there after the
  // switch.
  s.update(2).rect(0, 0, 0, 0, jorm::enc_pixel_format);
  jorm::write_pixel_format(s.out, zrle_test::format(8, 8, false, 0, 0, 0, 0, 0, 0, false));
  s.rect(0, 0, 1, 1, jorm::enc_raw).u8(5);
  h.feed(s.take());
  EXPECT_EQ(h.frame0().pixel(0, 0), 0xFF3478BCu);
}

TEST(zrle_rects, tiles_of_a_130_by_70_rectangle) {
  ready_decoder h(130, 70);
  zrle_test::zrle_sender sender(gradient(130, 70));
  server_script s;
  s.update(1).rect(0, 0, 130, 70, jorm::enc_zrle);
  zrle_payload(s, sender, {0, 0, 130, 70});
  h.feed(s.take());
  const auto rects = h.frame0().put_rects();
  // Tiles are 64 x 64 and go row by row: columns of 64, 64 and 2 by rows of 64 and 6 make six.
  // Index 2 is therefore the narrow tile ending the first row, and index 5 the 2 x 6 corner.
  ASSERT_EQ(rects.size(), 6u);
  EXPECT_EQ(rects[2].left, 128);
  EXPECT_EQ(rects[2].width, 2);
  EXPECT_EQ(rects[5].top, 64);
  EXPECT_EQ(rects[5].height, 6);
  const zrle_test::frame expected = gradient(130, 70);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 130; ++x)
      ASSERT_EQ(h.frame0().pixel(x, y), zrle_test::opaque(expected.pixels[std::size_t(y) * 130 + x]))
          << x << "," << y;
}

// A tile of one colour must reach the frame as a fill, without being expanded into a pixel buffer
// first.
TEST(zrle_rects, a_solid_tile_is_one_fill) {
  ready_decoder h(64, 64);
  zrle_test::frame solid{64, 64, std::vector<std::uint32_t>(64 * 64, 0x00ABCDEF)};
  zrle_test::zrle_sender sender(solid);
  server_script s;
  s.update(1).rect(0, 0, 64, 64, jorm::enc_zrle);
  zrle_payload(s, sender, {0, 0, 64, 64});
  h.feed(s.take());
  EXPECT_EQ(h.frame0().fill_calls(), 1);
  EXPECT_EQ(h.frame0().put_calls(), 0);
  EXPECT_EQ(h.frame0().pixel(63, 63), 0xFFABCDEFu);
}

TEST(copy_rects, copy_within_the_frame) {
  ready_decoder h(64, 48);
  server_script s;
  s.update(2).rect(0, 0, 4, 4, jorm::enc_raw).raw_pixels(4, 4, 0x00FF0000);
  // The two coordinates are the source corner. The copy reads what the first rectangle of the same
  // update drew, so rectangles must be carried out in order.
  s.rect(10, 20, 4, 4, jorm::enc_copy_rect).coord(0).coord(0);
  h.feed(s.take());
  // Source pixel (3, 3) lands on (13, 23), the last one copied; (14, 23) is one column too far.
  EXPECT_EQ(h.frame0().pixel(13, 23), opaque_red);
  EXPECT_EQ(h.frame0().pixel(14, 23), 0u);
  EXPECT_EQ(h.frame0().bad_calls(), 0);
}

TEST(back_buffer, draws_into_frame_1_and_copies_back) {
  ready_decoder h(64, 48);
  server_script s;
  // Frame 1 gets a red square; the closing rectangle copies two areas back
  // and ends the update although the count promised more.
  s.update(5).rect(1, 0, 0, 1, jorm::enc_back_buffer);
  s.rect(0, 0, 8, 8, jorm::enc_raw).raw_pixels(8, 8, 0x00FF0000);
  // Here x = 0 selects frame 0 for drawing, y = 1 names frame 1 as the source, and the width of 2
  // is the number of areas that follow.
  s.rect(0, 1, 2, 0, jorm::enc_back_buffer);
  s.coord(0).coord(0).coord(4).coord(4);
  // This area covers columns and rows 4 and 5. Pixel (6, 6) is red in frame 1 but lies outside
  // both areas, so it stays 0 in frame 0.
  s.coord(4).coord(4).coord(2).coord(2);
  s.u8(2);  // Bell: read as a message, so the update did end
  h.feed(s.take());
  memory_frame* frame1 = h.transport->frame(1);
  ASSERT_NE(frame1, nullptr);
  const auto allocations = h.transport->allocations();
  ASSERT_EQ(allocations.size(), 2u);
  EXPECT_EQ(allocations[1].index, 1);
  // The back buffer gets no input proxy; that comes with frame 0 only.
  EXPECT_EQ(allocations[1].input, nullptr);
  EXPECT_EQ(frame1->pixel(7, 7), opaque_red);
  EXPECT_EQ(h.frame0().pixel(3, 3), opaque_red);
  EXPECT_EQ(h.frame0().pixel(5, 5), opaque_red);
  EXPECT_EQ(h.frame0().pixel(6, 6), 0u);
  EXPECT_EQ(h.frame0().presents(), 1);
  EXPECT_EQ(h.state(), decoder::state_message);
}

TEST(desktop_size, same_size_changes_nothing_new_size_new_frame) {
  ready_decoder h(64, 48);
  server_script s;
  h.feed(s.update(1).rect(0, 0, 64, 48, jorm::enc_desktop_size).take());
  EXPECT_EQ(h.transport->allocations().size(), 1u);
  EXPECT_EQ(h.transport->sizes().size(), 1u);
  // Keeps a reference to the old frame, so that its close can still be checked after the decoder
  // has replaced it.
  vopa_abi::refc_obj<memory_frame> old(&h.frame0());
  h.feed(s.update(1).rect(0, 0, 100, 30, jorm::enc_desktop_size).take());
  EXPECT_EQ(old->closes(), 1);
  const auto sizes = h.transport->sizes();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[1].width, 100);
  EXPECT_EQ(sizes[1].height, 30);
  const auto allocations = h.transport->allocations();
  ASSERT_EQ(allocations.size(), 2u);
  // The resized frame is a new allocation under the same index 0.
  EXPECT_EQ(allocations[1].index, 0);
  EXPECT_EQ(allocations[1].size.width, 100);
  EXPECT_EQ(h.frame0().width(), 100);
  EXPECT_EQ(h.frame0().presents(), 1);
}

TEST(updates, count_0_presents_nothing) {
  ready_decoder h;
  server_script s;
  h.feed(s.update(0).take());
  EXPECT_EQ(h.state(), decoder::state_message);
  EXPECT_EQ(h.frame0().presents(), 0);
  const auto states = h.transport->states();
  // Even an empty update passes through state 5 before the decoder returns to waiting for messages
  // in state 4.
  EXPECT_EQ(std::vector<std::int32_t>(states.end() - 2, states.end()), (std::vector<std::int32_t>{5, 4}));
}

TEST(updates, split_after_the_header_waits_in_state_5) {
  ready_decoder h;
  server_script s;
  s.update(2).rect(0, 0, 2, 2, jorm::enc_raw).raw_pixels(2, 2, 0x00FF0000);
  s.rect(2, 2, 2, 2, jorm::enc_raw).raw_pixels(2, 2, 0x00FF0000);
  const std::string bytes = s.take();
  // Four bytes are the message type, the flag byte and the 16-bit count, with no rectangle yet.
  h.feed(bytes.substr(0, 4));
  EXPECT_EQ(h.state(), decoder::state_update);
  // The first rectangle (12 header bytes, 16 pixel bytes) and a piece of
  // the second.
  h.feed(bytes.substr(4, 30));
  EXPECT_EQ(h.state(), decoder::state_update);
  // 30 bytes are the 28 of the first rectangle and 2 of the next header. The finished rectangle is
  // drawn at once, but presenting waits for the whole update.
  EXPECT_EQ(h.frame0().pixel(1, 1), opaque_red);
  EXPECT_EQ(h.frame0().presents(), 0);
  h.feed(bytes.substr(34));
  EXPECT_EQ(h.state(), decoder::state_message);
  EXPECT_EQ(h.frame0().pixel(3, 3), opaque_red);
  EXPECT_EQ(h.frame0().presents(), 1);
}

// The connection's version decides the form, not the flag alone: the harness is set up with 8 here
// and with 9 in the next test, where the flag does take effect.
TEST(updates, compact_flag_on_a_plain_connection_is_read_plain) {
  ready_decoder h(64, 48, 8);
  server_script s;
  // Flag 1, everything after it in the plain form.
  s.u8(0).u8(1).u16(1).rect(1, 1, 1, 1, jorm::enc_raw).raw_pixels(1, 1, 0x00FF0000);
  h.feed(s.take());
  EXPECT_EQ(h.frame0().pixel(1, 1), opaque_red);
  EXPECT_EQ(h.state(), decoder::state_message);
}

TEST(updates, compact_form_on_3_9) {
  ready_decoder h(300, 300, 9);
  server_script s;
  s.update(1, true).rect(200, 250, 2, 1, jorm::enc_raw).raw_pixels(2, 1, 0x00FF0000);
  const std::string bytes = s.take();
  h.feed(bytes);
  EXPECT_EQ(h.frame0().pixel(201, 250), opaque_red);
  EXPECT_EQ(h.state(), decoder::state_message);
}

struct skipped_case {
  const char* name;
  std::string bytes;
};

// The two drag and drop cases show how the length is counted: 2 means nothing follows the
// five-byte head, and 10 means 8 more bytes do.
TEST(skipped_messages, change_nothing_but_the_log) {
  const std::vector<skipped_case> cases = {
      {"bell", std::string("\x02", 1)},
      {"drag_and_drop_length_2", std::string("\x0c\x00\x00\x02\x00", 5)},
      {"drag_and_drop_length_10", std::string("\x0c\x00\x00\x0a\x00", 5) + std::string(8, '\x55')},
      {"console_buffer_15", std::string("\x0f", 1) + std::string(15, '\x01')},
      {"console_buffer_16", std::string("\x10", 1) + std::string(15, '\x01')},
  };
  for (const skipped_case& c : cases) {
    SCOPED_TRACE(c.name);
    ready_decoder h;
    // The decoder has gone through states during the handshake, so the list is compared with this
    // copy and not with an empty one.
    const auto states_before = h.transport->states();
    // A Bell after the message shows where the message ended.
    h.feed(c.bytes + std::string("\x02", 1));
    EXPECT_EQ(h.state(), decoder::state_message);
    EXPECT_EQ(h.transport->states(), states_before);
    EXPECT_EQ(h.transport->sent(), "");
    EXPECT_EQ(h.frame0().presents(), 0);
    EXPECT_EQ(h.transport->closes(), 0);
  }
}

}  // namespace
}  // namespace jorm_test
