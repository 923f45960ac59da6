// The ZRLE rectangle encoder: the tile grid, exact inflated payloads in each
// pixel size, the limits on one rectangle's output, the rectangle writer and
// the JPG trial that must leave a refused deflater exactly as it was.
#include "zrle/zrle_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exception_text.h"
#include "support/hex_text.h"
#include "zrle/compact_pixel.h"
#include "zrle_fixture.h"
#include "vnc_zrle_viewer.h"

namespace {

using namespace zrle_test;
using qor_test::hex;

frame solid_frame(int w, int h, std::uint32_t colour) {
  return frame{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, colour)};
}

TEST(ZrleEncoder, TileGridOf130x70) {
  // 3 x 2 tiles, row by row: the last column 2 pixels wide, the last row 6
  // pixels high. Photo-like pixels make every tile a drawn one.
  const frame source = make_frame(frame_kind::photo, 130, 70);
  zrle_sender sender(source);
  const jorm::zrle_result result = sender.encode({0, 0, 130, 70});
  EXPECT_EQ(result.encoded.height, 70);

  picture target(130, 70);
  jorm::zlib_holder inflater;
  EXPECT_EQ(read_payload(payload(result.data.to_string()), inflater, {0, 0, 130, 70}, {}, target), 0u);
  const std::vector<vopa_abi::Rect> expected{{0, 0, 64, 64},  {64, 0, 64, 64},  {128, 0, 2, 64},
                                             {0, 64, 64, 6}, {64, 64, 64, 6}, {128, 64, 2, 6}};
  ASSERT_EQ(target.tiles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(target.tiles[i].left, expected[i].left) << i;
    EXPECT_EQ(target.tiles[i].top, expected[i].top) << i;
    EXPECT_EQ(target.tiles[i].width, expected[i].width) << i;
    EXPECT_EQ(target.tiles[i].height, expected[i].height) << i;
  }
  for (std::size_t i = 0; i < source.pixels.size(); ++i) ASSERT_EQ(target.pixels[i], opaque(source.pixels[i])) << i;
}

TEST(ZrleEncoder, GoldenInflatedPayloads) {
  // A 70 x 2 rectangle: a solid tile of 64 x 2, then 6 x 2 pixels of two
  // colours alternating (packed, 1 bit each, rows on byte boundaries). The
  // inflated bytes are fixed whatever zlib's version; the compressed ones
  // are not compared.
  frame source = solid_frame(70, 2, 0x123456);
  for (int x = 64; x < 70; ++x) {
    source.at(x, 0) = x % 2 ? 0xABCDEF : 0x010203;
    source.at(x, 1) = x % 2 ? 0x010203 : 0xABCDEF;
  }
  struct row {
    const char* name;
    jorm::pixel_format client;
    const char* expected;
  } rows[] = {
      {"32-bit, 3-byte pixels", {}, "01 56 34 12 02 03 02 01 ef cd ab 54 a8"},
      {"32-bit big-endian", format(32, 24, true, 255, 255, 255, 16, 8, 0), "01 12 34 56 02 01 02 03 ab cd ef 54 a8"},
      {"32-bit, 4-byte pixels", format(32, 24, false, 255, 255, 255, 24, 16, 0),
       "01 56 00 34 12 02 03 00 02 01 ef 00 cd ab 54 a8"},
      {"16-bit 5-6-5", rgb565(), "01 aa 11 02 00 00 7d ae 54 a8"},
      {"8-bit 3-3-2", bgr233(), "01 05 02 00 bb 54 a8"},
  };
  for (const row& r : rows) {
    zrle_sender sender(source, r.client);
    bare_inflater peer;
    EXPECT_EQ(hex(peer.inflate_block(sender.encode({0, 0, 70, 2}).data.to_string())), r.expected) << r.name;
    // The next rectangle continues the same zlib stream: the peer inflates
    // it block after block.
    const int b = jorm::compact_pixel_of(r.client).bytes;
    EXPECT_EQ(hex(peer.inflate_block(sender.encode({0, 0, 2, 1}).data.to_string())),
              std::string(r.expected).substr(0, 3 * (1 + b) - 1))
        << r.name;
  }
}

TEST(ZrleEncoder, OutputLimitStopsAtBands) {
  const frame source = make_frame(frame_kind::photo, 100, 200);
  struct row {
    vopa_abi::Rect rect;
    std::uint64_t budget;
    int held;  // bytes of the update already written
    int height;
  } rows[] = {
      {{0, 0, 100, 200}, 0, 0, 200},      // no budget: 4 MiB is plenty
      {{0, 0, 100, 200}, 1, 0, 64},       // the first band always goes
      {{0, 10, 100, 40}, 1, 0, 40},       // a lower rectangle: all of it
      {{0, 0, 100, 200}, 10, 100, 64},    // the budget counts the update's bytes
      {{0, 0, 100, 200}, 200000, 0, 200},
  };
  for (const row& r : rows) {
    zrle_sender sender(source);
    jorm::zrle_encoder e = sender.encoder();
    jorm::zrle_context c = sender.context(r.budget);
    sender.out.pad(static_cast<std::size_t>(r.held));
    const jorm::zrle_result result = jorm::encode_zrle(e, c, r.rect);
    EXPECT_EQ(result.encoded.left, r.rect.left);
    EXPECT_EQ(result.encoded.top, r.rect.top);
    EXPECT_EQ(result.encoded.width, r.rect.width);
    EXPECT_EQ(result.encoded.height, r.height) << r.budget;
    // What was encoded decodes to those rows.
    picture target(100, 200);
    jorm::zlib_holder inflater;
    read_payload(payload(result.data.to_string()), inflater, result.encoded, {}, target);
    for (int y = r.rect.top; y < r.rect.top + r.height; ++y)
      for (int x = 0; x < 100; ++x) ASSERT_EQ(target.at(x, y), opaque(source.pixels[y * 100 + x]));
  }
}

TEST(ZrleEncoder, WidestRectangleOfEachPixelSize) {
  struct row {
    jorm::pixel_format client;
    int widest;
  } rows[] = {
      {{}, 21840},
      {format(32, 24, false, 255, 255, 255, 24, 16, 0), 16380},
      {rgb565(), 32758},
      {bgr233(), 65509},
  };
  for (const row& r : rows) {
    const frame source = solid_frame(r.widest + 1, 1, 0x808080);
    zrle_sender sender(source, r.client);
    EXPECT_EQ(sender.encode({0, 0, r.widest, 1}).encoded.height, 1) << r.widest;
    EXPECT_EQ(qor_test::failure_of([&] { sender.encode({0, 0, r.widest + 1, 1}); }),
              "ZRLE: not enough space for first line?")
        << r.widest;
  }
}

TEST(ZrleEncoder, WritesTheRectangleOrAnEmptyRaw) {
  const frame source = solid_frame(80, 70, 0x00FF00);
  zrle_sender sender(source);
  jorm::zrle_encoder e = sender.encoder();
  jorm::zrle_context c = sender.context();
  EXPECT_TRUE(jorm::write_zrle_or_raw(e, c, {10, 20, 70, 50}));
  const std::string bytes = sender.written();
  // Rectangle header (x, y, w, h as 16 bits, encoding 16), 4-byte length.
  EXPECT_EQ(hex(bytes.substr(0, 12)), "00 0a 00 14 00 46 00 32 00 00 00 10");
  bare_inflater peer;
  EXPECT_EQ(hex(peer.inflate_block(bytes.substr(16))), "01 00 ff 00 01 00 ff 00");
  EXPECT_EQ(bytes.size(), 16 + ((static_cast<unsigned char>(bytes[14]) << 8) | static_cast<unsigned char>(bytes[15])));
  EXPECT_TRUE(c.sent_exact.equals(jorm::Region({10, 20, 70, 50})));

  // With the compact form the length is a compact integer.
  sender.out.set_compact(true);
  EXPECT_TRUE(jorm::write_zrle_or_raw(e, c, {0, 0, 1, 1}));
  const std::string compact = sender.written();
  EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(compact[5])), compact.size() - 6);
  sender.out.set_compact(false);

  // Nothing to encode: the empty Raw rectangle, and nothing joins the region.
  for (const vopa_abi::Rect rect : {vopa_abi::Rect{5, 5, 0, 10}, vopa_abi::Rect{5, 5, 10, -1}}) {
    jorm::Region before(c.sent_exact);
    EXPECT_FALSE(jorm::write_zrle_or_raw(e, c, rect));
    EXPECT_EQ(hex(sender.written()), "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(c.sent_exact.equals(before));
  }
  zrle_sender no_zrle(source, format(24, 24, false, 255, 255, 255, 16, 8, 0));
  jorm::zrle_encoder e24 = no_zrle.encoder();
  jorm::zrle_context c24 = no_zrle.context();
  EXPECT_FALSE(jorm::write_zrle_or_raw(e24, c24, {0, 0, 8, 8}));
  EXPECT_EQ(hex(no_zrle.written()), "00 00 00 00 00 00 00 00 00 00 00 00");

  // A rectangle cut by the byte budget is not whole, and only its encoded
  // part joins the region.
  const frame tall = make_frame(frame_kind::photo, 64, 200);
  zrle_sender cut(tall);
  jorm::zrle_encoder ce = cut.encoder();
  jorm::zrle_context cc = cut.context(1);
  EXPECT_FALSE(jorm::write_zrle_or_raw(ce, cc, {0, 0, 64, 200}));
  EXPECT_TRUE(cc.sent_exact.equals(jorm::Region({0, 0, 64, 64})));
}

// A trial's outcome and what it leaves written.
struct trial {
  bool result;
  std::uint32_t limit;
  std::string written;
};

trial run_trial(zrle_sender& sender, const vopa_abi::Rect& rect, std::uint32_t limit, std::uint64_t budget = 0) {
  jorm::zrle_encoder e = sender.encoder();
  jorm::zrle_context c = sender.context(budget);
  const bool result = jorm::try_zrle(e, c, rect, limit);
  return {result, limit, sender.written()};
}

TEST(ZrleEncoder, RefusedTrialLeavesTheDeflaterAsItWas) {
  const frame source = make_frame(frame_kind::mixed, 200, 150);
  zrle_sender sender(source);
  const std::string first = sender.encode({0, 0, 200, 150}).data.to_string();

  // A twin connection that never sees the trial.
  jorm::zlib_holder twin(new jorm::zlib_stream);
  twin->copy_from(sender.deflater.get());

  const trial refused = run_trial(sender, {20, 30, 150, 100}, 1);
  EXPECT_FALSE(refused.result);
  EXPECT_EQ(refused.limit, 0u);
  EXPECT_EQ(refused.written, "");
  EXPECT_TRUE(sender.sent_exact.is_empty());

  // The next rectangle compresses to the same bytes as on the twin, and the
  // client, which never saw the trial, decodes it.
  const std::string after = sender.encode({0, 0, 120, 90}).data.to_string();
  zrle_sender twin_sender(source);
  twin_sender.deflater = twin;
  EXPECT_EQ(after, twin_sender.encode({0, 0, 120, 90}).data.to_string());

  jorm::zlib_holder inflater;
  picture target(200, 150);
  read_payload(payload(first), inflater, {0, 0, 200, 150}, {}, target);
  picture second(200, 150);
  read_payload(payload(after), inflater, {0, 0, 120, 90}, {}, second);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(second.at(x, y), opaque(source.pixels[y * 200 + x]));
}

TEST(ZrleEncoder, TrialOutcomes) {
  const frame source = make_frame(frame_kind::desktop, 200, 150);
  struct row {
    const char* name;
    std::uint32_t limit;
    std::uint64_t budget;
    bool result;
    std::uint32_t limit_after;
    bool written;
  } rows[] = {
      {"limit 0 takes ZRLE", 0, 0, true, 1, true},
      {"within the limit", 1u << 30, 0, true, 1, true},
      {"over the limit", 1, 0, false, 0, false},
      {"not whole", 1u << 30, 1, false, 0, false},
      {"limit 0 takes a part", 0, 1, false, 1, true},
  };
  for (const row& r : rows) {
    // No ZRLE rectangle before: the trial makes the deflater itself.
    zrle_sender sender(source);
    const trial t = run_trial(sender, {0, 0, 200, 150}, r.limit, r.budget);
    EXPECT_EQ(t.result, r.result) << r.name;
    EXPECT_EQ(t.limit, r.limit_after) << r.name;
    EXPECT_EQ(!t.written.empty(), r.written) << r.name;
    EXPECT_TRUE(sender.deflater) << r.name;
    if (!r.written) continue;
    EXPECT_EQ(hex(t.written.substr(8, 4)), "00 00 00 10") << r.name;
    // What was written decodes on a fresh client.
    jorm::zlib_holder inflater;
    picture target(200, 150);
    const vopa_abi::Rect encoded{0, 0, 200, (static_cast<unsigned char>(t.written[6]) << 8) | static_cast<unsigned char>(t.written[7])};
    EXPECT_EQ(read_payload(t.written.substr(12), inflater, encoded, {}, target), 0u) << r.name;
    for (int y = 0; y < encoded.height; ++y)
      for (int x = 0; x < 200; ++x) ASSERT_EQ(target.at(x, y), opaque(source.pixels[y * 200 + x])) << r.name;
  }
}

TEST(ZrleEncoder, LibvncclientDrawsOurRectangles) {
  // libvncclient, an independent decoder, draws our rectangles of each kind
  // of picture in the pixel format it asks for, through one inflater: whole
  // frames, inner rectangles and the first band of a rectangle cut by the
  // budget.
  for (frame_kind kind : {frame_kind::desktop, frame_kind::photo, frame_kind::mixed}) {
    frame source = make_frame(kind, 260, 180, 11);
    // A checkerboard, whose packed rows of 13 pixels end inside a byte.
    for (int y = 150; y < 180; ++y)
      for (int x = 200; x < 260; ++x) source.at(x, y) = (x + y) % 2 ? 0xFFFFFF : 0x000080;
    vnc_zrle_viewer viewer(260, 180);
    jorm::stream_in_mem record(viewer.pixel_format_record().data(), 16);
    zrle_sender sender(source, jorm::read_pixel_format(record));
    struct piece {
      vopa_abi::Rect rect;
      std::uint64_t budget;
    } pieces[] = {{{0, 0, 260, 180}, 0}, {{17, 33, 130, 70}, 0}, {{259, 179, 1, 1}, 0},
                      {{203, 150, 13, 30}, 0},   {{0, 0, 200, 180}, 1}};
    for (const piece& p : pieces) {
      const jorm::zrle_result result = sender.encode(p.rect, p.budget);
      const vopa_abi::Rect& r = result.encoded;
      ASSERT_TRUE(viewer.show(r.left, r.top, r.width, r.height, payload(result.data.to_string()))) << name_of(kind);
      for (int y = r.top; y < r.top + r.height; ++y)
        for (int x = r.left; x < r.left + r.width; ++x)
          ASSERT_EQ(viewer.rgb(x, y), source.pixels[y * 260 + x]) << name_of(kind) << " " << x << "," << y;
    }
  }
}

}  // namespace
