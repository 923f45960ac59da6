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

namespace {

// libjpeg's bytes for r at quality 60, luminance 2 x 2, fast DCT, with
// Huffman tables computed over the whole image (libjpeg's own optimizing).
std::size_t fully_optimized_bytes(const jorm_test::frame& f, const vopa_abi::Rect& r) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(r.width);
  info.image_height = static_cast<JDIMENSION>(r.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 60, TRUE);
  info.dct_method = JDCT_IFAST;
  info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  info.optimize_coding = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(f.pixels.data() + std::size_t(r.top + int(info.next_scanline)) * f.stride() +
                                        std::size_t(r.left) * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::free(out);
  return size;
}

}  // namespace

// Tall images take Huffman tables computed over a sample of their bands:
// they decode like any other and cost at most 5 % more than tables computed
// over every band; every symbol has a code, also those of a band the sample
// missed, which then costs at most 10 %.
TEST(JpegEncoder, SampledTablesDecodeAndCostLittle) {
  for (const frame_kind kind : {frame_kind::desktop_text, frame_kind::photo, frame_kind::mixed}) {
    SCOPED_TRACE(int(kind));
    const auto f = jorm_test::make_frame(kind, 800, 600);
    // A stripe the sample never sees: a sharp checkerboard in one band.
    jorm_test::frame stripe = f;
    for (int y = 40; y < 56; ++y)
      for (int x = 0; x < 800; ++x) stripe.row(y)[x] = (x / 3 + y) % 2 ? 0xFFFFFF : 0x000000;
    for (const auto& [source, most] : {std::pair{&f, 1.05}, std::pair{static_cast<const jorm_test::frame*>(&stripe), 1.10}}) {
      const vopa_abi::Rect r{0, 0, 800, 600};
      jorm::jpeg_encoder encoder;
      const jorm::jpg_rect rect = encoder.prepare(source->pixels.data(), source->stride(), r, 1, false, {});
      EXPECT_TRUE(rect.optimized);
      const std::vector<std::uint8_t> image(encoder.image(), encoder.image() + encoder.image_size());
      const std::vector<std::uint8_t> decoded = jorm_test::peer_decode(image, r.width, r.height);
      ASSERT_FALSE(decoded.empty());
      long error = 0;
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
          for (int c = 0; c < 3; ++c)
            error += std::abs(source->pixels[(std::size_t(y) * source->width + x) * 4 + c] -
                              decoded[(std::size_t(y) * r.width + x) * 4 + c]);
      EXPECT_LT(error / (r.width * r.height * 3), 12);
      const std::size_t full = fully_optimized_bytes(*source, r);
      ASSERT_GT(full, 0u);
      EXPECT_LE(double(encoder.image_size()), most * double(full));
    }
  }
}
