// The choice between JPG and ZRLE foretold from the tile analysis against
// the ZRLE trial it stands for: the same choice on text, pictures and their
// mixes, text and few-colour areas always lossless, and ZRLE rectangles
// written without a trial that our reader and libvncclient draw exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame_corpus.h"
#include "jpeg/jpg_rect_writer.h"
#include "pixels/pixel_translator.h"
#include "region/region.h"
#include "streams/stream_in_nb.h"
#include "vnc_zrle_viewer.h"
#include "zrle/zrle_reader.h"
#include "zrle_picture.h"

namespace {

using jorm_test::frame;
using jorm_test::frame_kind;

// 16 colours strewn in blocks of block x 2 pixels: with blocks of 4 ZRLE
// carries them within the trial's limit (the most colours that must never
// go lossy then), pixel by pixel (blocks of 1) it does not.
frame sixteen_colours(int width, int height, int block) {
  frame f = jorm_test::make_frame(frame_kind::desktop_text, width, height);
  std::uint32_t seed = 99;
  std::vector<std::uint32_t> row_colours(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    if (y % 2 == 0)
      for (int x = 0; x < width; ++x) {
        if (x % block == 0) seed = seed * 1664525u + 1013904223u;
        const std::uint32_t c = seed >> 28;
        row_colours[static_cast<std::size_t>(x)] = (c * 16) << 16 | (255 - c * 9) << 8 | (c * 5);
      }
    for (int x = 0; x < width; ++x) f.row(y)[x] = row_colours[static_cast<std::size_t>(x)];
  }
  return f;
}

// Text with anti-aliased edges: each channel the mean of a pixel and its
// right and lower neighbours, which gives the glyphs many shades.
frame smoothed(const frame& sharp) {
  frame f = sharp;
  const auto* src = reinterpret_cast<const std::uint32_t*>(sharp.pixels.data());
  for (int y = 0; y + 1 < f.height; ++y)
    for (int x = 0; x + 1 < f.width; ++x) {
      const std::uint32_t a = src[std::size_t(y) * f.width + x], b = src[std::size_t(y) * f.width + x + 1],
                          c = src[std::size_t(y + 1) * f.width + x];
      std::uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8)
        out |= ((((a >> shift) & 255) * 2 + ((b >> shift) & 255) + ((c >> shift) & 255)) / 4) << shift;
      f.row(y)[x] = out;
    }
  return f;
}

// One connection's sharing side over a frame, its tiles kept as the encoder
// keeps them.
struct sharing_side {
  explicit sharing_side(const frame& f, jorm::pixel_format client = {}) : pixels(&f), client_format(client) {
    translator.init(jorm::pixel_format{}, nullptr, client_format, nullptr);
  }

  jorm::zrle_encoder zrle() { return {out, deflater, client_format, &bands}; }
  jorm::zrle_context context() { return {translator, pixels->pixels.data(), pixels->stride(), 0, 0, sent_exact}; }

  jorm::jpg_or_zrle send(const vopa_abi::Rect& r) {
    jorm::zrle_encoder z = zrle();
    jorm::zrle_context c = context();
    return jorm::write_jpg_or_zrle(jpeg, z, c, r, 1, jorm::pixel_format{});
  }

  // What the trial alone decides: JPG compressed, ZRLE tried on a copy of
  // the deflater; true when ZRLE was taken (and written).
  bool trial(const vopa_abi::Rect& r) {
    jorm::zrle_encoder z = zrle();
    jorm::zrle_context c = context();
    const jorm::jpg_rect prepared =
        jpeg.prepare(pixels->pixels.data(), pixels->stride(), r, 1, false, jorm::pixel_format{});
    std::uint32_t limit = static_cast<std::uint32_t>(prepared.jpeg_bytes() * 2);
    jorm::try_zrle(z, c, r, limit);
    if (limit == 1) return true;
    jpeg.write(out, r, prepared);
    return false;
  }

  std::string take() {
    out.flush();
    std::string bytes = out.output().to_string();
    out.output().clear();
    return bytes;
  }

  const frame* pixels;  // the frame shown now
  jorm::pixel_format client_format;
  jorm::pixel_translator translator;
  jorm::stream_out_nb out;
  jorm::zlib_holder deflater;
  jorm::zrle_bands bands;
  jorm::jpeg_encoder jpeg;
  jorm::Region sent_exact;
};

struct choice_case {
  const char* name;
  frame picture;
  bool lossless;  // every rectangle must go as ZRLE
};

std::vector<vopa_abi::Rect> rects_of(int width, int height) {
  return {{0, 0, width, height}, {10, 20, 300, 200}, {width / 2 - 100, 40, 200, 150}, {5, 7, 64, 64},
          {0, height - 16, width, 16}, {width - 90, height - 70, 90, 70}};
}

// Two connections see the same rectangles: one decides by foretelling, the
// other by the trial. They must choose alike, and so stay in step.
TEST(JpgOrZrleChoice, ForetoldIsTheTrialsChoice) {
  const int w = 640, h = 400;
  const choice_case cases[] = {
      {"text", jorm_test::make_frame(frame_kind::desktop_text, w, h), true},
      {"anti-aliased text", smoothed(jorm_test::make_frame(frame_kind::desktop_text, w, h)), true},
      {"sixteen colours", sixteen_colours(w, h, 4), true},
      {"sixteen colours pixel by pixel", sixteen_colours(w, h, 1), false},
      {"photo", jorm_test::make_frame(frame_kind::photo, w, h), false},
      {"mixed", jorm_test::make_frame(frame_kind::mixed, w, h), false},
  };
  for (const choice_case& c : cases) {
    sharing_side foretelling(c.picture), trying(c.picture);
    for (const vopa_abi::Rect& r : rects_of(w, h)) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                   std::to_string(r.width) + "x" + std::to_string(r.height));
      const jorm::jpg_or_zrle sent = foretelling.send(r);
      const bool trial_zrle = trying.trial(r);
      EXPECT_EQ(!sent.as_jpg, trial_zrle);
      EXPECT_TRUE(sent.whole);
      if (c.lossless) {
        EXPECT_FALSE(sent.as_jpg);
      }
      // Same choices, same streams.
      EXPECT_EQ(foretelling.take(), trying.take());
    }
  }
}

// ZRLE rectangles written after a foretold choice continue the one zlib
// stream that our reader and libvncclient inflate; both draw them exactly.
TEST(JpgOrZrleChoice, ForetoldZrleDrawsExactly) {
  const int w = 320, h = 240;
  frame pictures[] = {jorm_test::make_frame(frame_kind::mixed, w, h), sixteen_colours(w, h, 4),
                            jorm_test::make_frame(frame_kind::desktop_text, w, h)};
  zrle_test::vnc_zrle_viewer viewer(w, h);
  jorm::stream_in_mem record(viewer.pixel_format_record().data(), 16);
  const jorm::pixel_format viewer_format = jorm::read_pixel_format(record);
  zrle_test::picture ours(w, h);
  jorm::zlib_holder inflater;
  int zrle_rects = 0;
  // libvncclient asks for a format of its own; our reader draws the
  // default one. Each keeps one zlib stream through all the pictures.
  sharing_side to_viewer(pictures[0], viewer_format), to_reader(pictures[0]);
  for (frame& f : pictures) {
    to_viewer.pixels = to_reader.pixels = &f;
    for (const vopa_abi::Rect& r : rects_of(w, h)) {
      const bool viewer_zrle = !to_viewer.send(r).as_jpg, reader_zrle = !to_reader.send(r).as_jpg;
      const std::string viewer_bytes = to_viewer.take(), reader_bytes = to_reader.take();
      if (viewer_zrle) {
        ++zrle_rects;
        ASSERT_TRUE(viewer.show(r.left, r.top, r.width, r.height, viewer_bytes.substr(12)));
      }
      if (reader_zrle) {
        jorm::stream_in_mem in(reader_bytes.data(), reader_bytes.size());
        const jorm::rect_header header = in.read_rect_header();
        ASSERT_EQ(header.encoding, jorm::encoding_zrle);
        jorm::read_zrle_rect(in, inflater, header.rect, jorm::pixel_format{}, {}, ours);
      }
      for (int y = r.top; y < r.top + r.height; ++y)
        for (int x = r.left; x < r.left + r.width; ++x) {
          const std::uint32_t want = f.row(y)[x];
          if (viewer_zrle) ASSERT_EQ(viewer.rgb(x, y), want) << x << "," << y;
          if (reader_zrle) ASSERT_EQ(ours.at(x, y) & 0xFFFFFF, want) << x << "," << y;
        }
    }
  }
  EXPECT_GT(zrle_rects, 6);
}

}  // namespace
