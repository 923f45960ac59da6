#include "jpeg/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/exception_text.h"
#include "jpeg_test_images.h"
#include "jpg_wire.h"

namespace {

using jorm_test::frame_kind;

struct step {
  vopa_abi::Rect rect;
  std::uint32_t level;
  bool viewer_16bit;
  bool written;  // false: the caller sends the rectangle another way
  std::uint8_t flags;
};

// One connection's rectangles in turn: the first piece goes again only when
// quality or sampling change, the second when the standard tables have not
// been sent yet or the rectangle has tables of its own.
TEST(JpegEncoder, FlagsFollowWhatTheReceiverHolds) {
  const step steps[] = {
      {{0, 0, 16, 16}, 1, false, true, 0x0A},   // first: both pieces to cache
      {{16, 0, 16, 16}, 1, false, true, 0x00},  // same level: scan data only
      {{0, 0, 20, 32}, 1, false, true, 0x00},   // 640 pixels: standard tables
      {{0, 0, 21, 32}, 1, false, true, 0x04},   // 672 pixels: own tables, once
      {{0, 0, 16, 16}, 4, false, false, 0x02},  // new level, then sent as ZRLE
      {{0, 0, 16, 16}, 1, false, true, 0x00},   // so the receiver still holds level 1
      {{0, 0, 16, 16}, 2, false, true, 0x02},   // new level, tables already there
      {{0, 0, 16, 16}, 2, true, true, 0x02},    // 16-bit viewer: quality 8
      {{0, 0, 16, 16}, 3, true, true, 0x00},    // level 3 is the same quality
      {{0, 0, 16, 16}, 1, true, true, 0x02},    // quality 30
      {{0, 0, 16, 16}, 1, false, true, 0x02},   // back to 32 bits: quality 60
  };
  const auto f = jorm_test::make_frame(frame_kind::mixed, 64, 64);
  jorm::jpeg_encoder encoder;
  int n = 0;
  for (const step& s : steps) {
    SCOPED_TRACE(n++);
    const jorm::jpg_rect r =
        encoder.prepare(f.pixels.data(), f.stride(), s.rect, s.level, s.viewer_16bit, {});
    EXPECT_EQ(r.flags, s.flags);
    EXPECT_EQ(r.optimized, std::int64_t{s.rect.width} * s.rect.height > 640);
    const jorm::jpeg_marker_offsets& at = encoder.offsets();
    EXPECT_EQ(r.first_length, (s.flags & 3) != 0 ? at.dht : 0);
    EXPECT_EQ(r.second_length, (s.flags >> 2 & 3) != 0 ? at.sos - at.dht : 0);
    EXPECT_EQ(r.data_length, encoder.image_size() - at.sos);
    if (s.written) {
      jorm::stream_out_nb out;
      encoder.write(out, s.rect, r);
      out.flush();
      // Header 12, flags 1, each length 4, the header offset 4.
      const std::uint64_t expected = 12 + 1 + 4 + r.jpeg_bytes() + ((s.flags & 3) != 0 ? 8 : 0) +
                                     ((s.flags >> 2 & 3) != 0 ? 4 : 0);
      EXPECT_EQ(std::uint64_t(out.output().size()), expected);
    }
  }
}

TEST(JpegEncoder, ALargeFirstRectangleSendsItsOwnTables) {
  const auto f = jorm_test::make_frame(frame_kind::photo, 64, 64);
  jorm::jpeg_encoder encoder;
  EXPECT_EQ(jorm_test::send(encoder, f, {0, 0, 64, 64}, 1).rect.flags, 0x06);
  EXPECT_EQ(jorm_test::send(encoder, f, {0, 0, 8, 8}, 1).rect.flags, 0x08);
  EXPECT_EQ(jorm_test::send(encoder, f, {0, 0, 8, 8}, 1).rect.flags, 0x00);
}

// The compressed image is an ordinary JPEG of the rectangle, whatever the
// byte order of the input's channels.
TEST(JpegEncoder, ImageDecodesToTheRectangleInBothInputOrders) {
  const auto f = jorm_test::make_frame(frame_kind::photo, 48, 40);
  jorm_test::frame swapped = f;
  for (std::size_t i = 0; i < swapped.pixels.size(); i += 4) std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
  jorm::pixel_format rgbx;
  rgbx.red_shift = 0;
  rgbx.blue_shift = 16;
  rgbx.compute_derived();

  const vopa_abi::Rect r{8, 4, 33, 30};
  for (const auto& [input, format] : {std::pair{&f, jorm::pixel_format{}}, std::pair{static_cast<const jorm_test::frame*>(&swapped), rgbx}}) {
    jorm::jpeg_encoder encoder;
    encoder.compress(input->pixels.data(), input->stride(), r, 90, 2, 2, false, format);
    const std::vector<std::uint8_t> image(encoder.image(), encoder.image() + encoder.image_size());
    const std::vector<std::uint8_t> decoded = jorm_test::peer_decode(image, r.width, r.height);
    ASSERT_FALSE(decoded.empty());
    long error = 0;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int want = f.pixels[(std::size_t(r.top + y) * f.width + r.left + x) * 4 + c];
          error += std::abs(want - decoded[(std::size_t(y) * r.width + x) * 4 + c]);
        }
      }
    }
    // Mean error per channel well below what swapped red and blue would give.
    EXPECT_LT(error / (r.width * r.height * 3), 8);
  }
}

TEST(JpegEncoder, RefusedInputFailsAndTheEncoderGoesOn) {
  const auto f = jorm_test::make_frame(frame_kind::mixed, 32, 32);
  jorm::jpeg_encoder encoder;
  jorm::pixel_format sixteen;
  sixteen.bpp = 16;
  EXPECT_EQ(qor_test::failure_of([&] {
              encoder.compress(f.pixels.data(), f.stride(), {0, 0, 32, 32}, 60, 2, 2, false, sixteen);
            }),
            "JPEG encode failure");
  for (const vopa_abi::Rect r : {vopa_abi::Rect{0, 0, 0, 8}, vopa_abi::Rect{0, 0, 8, -1}}) {
    EXPECT_EQ(qor_test::failure_of([&] {
                encoder.compress(f.pixels.data(), f.stride(), r, 60, 2, 2, false, {});
              }),
              "JPEG encode failure");
    EXPECT_EQ(encoder.image_size(), 0u);
  }
  EXPECT_EQ(jorm_test::send(encoder, f, {0, 0, 16, 16}, 1).rect.flags, 0x0A);
}

}  // namespace
