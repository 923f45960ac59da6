#include "jpeg/jpg_rect_writer.h"

#include <gtest/gtest.h>

#include "jpg_wire.h"
#include "pixels/pixel_translator.h"
#include "region/region.h"

namespace {

using jorm_test::frame_kind;

// One connection's sharing side: the stream, the deflater (none until the
// first ZRLE rectangle), the JPEG coder and one update's context over a
// frame.
struct sharing_side {
  explicit sharing_side(const jorm_test::frame& f) : pixels(f) {
    translator.init(jorm::pixel_format{}, nullptr, jorm::pixel_format{}, nullptr);
  }

  jorm::jpg_or_zrle send(const vopa_abi::Rect& r, std::uint32_t level = 1) {
    jorm::zrle_encoder zrle{out, deflater, client_format};
    jorm::zrle_context context{translator, pixels.pixels.data(), pixels.stride(), 0, 0, sent_exact};
    return jorm::write_jpg_or_zrle(jpeg, zrle, context, r, level, jorm::pixel_format{});
  }

  // The rectangle headers written since the last call.
  std::string take() {
    out.flush();
    std::string bytes = out.output().to_string();
    out.output().clear();
    return bytes;
  }

  const jorm_test::frame& pixels;
  jorm::pixel_format client_format;
  jorm::pixel_translator translator;
  jorm::stream_out_nb out;
  jorm::zlib_holder deflater;
  jorm::jpeg_encoder jpeg;
  jorm::Region sent_exact;
};

std::int32_t encoding_of(const std::string& bytes) {
  jorm::stream_in_mem in(bytes.data(), bytes.size());
  return in.read_rect_header().encoding;
}

// Flat areas go as ZRLE, even on a connection without a deflater yet;
// photo-like areas as JPG, which the receiver decodes; a ZRLE stand-in
// leaves the JPG header cache as it was.
TEST(JpgRectWriter, ZrleStandsInWhereItIsSmallEnough) {
  jorm_test::frame flat = jorm_test::make_frame(frame_kind::photo, 128, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) flat.row(y)[x] = 0x336699;
  sharing_side side(flat);
  jorm::jpeg_decoder decoder;
  jorm_test::canvas drawn(128, 64);

  const vopa_abi::Rect flat_area{0, 0, 64, 64}, photo_area{64, 0, 64, 64};
  const jorm::jpg_or_zrle first = side.send(flat_area);
  EXPECT_FALSE(first.as_jpg);
  EXPECT_TRUE(first.whole);
  EXPECT_EQ(encoding_of(side.take()), 16);
  EXPECT_FALSE(side.sent_exact.is_empty());

  const jorm::jpg_or_zrle second = side.send(photo_area);
  EXPECT_TRUE(second.as_jpg);
  EXPECT_TRUE(second.whole);
  const std::string jpg = side.take();
  EXPECT_EQ(encoding_of(jpg), 19);
  // Still the first JPG rectangle of the connection: both pieces sent.
  EXPECT_EQ(std::uint8_t(jpg[12]), 0x06);
  EXPECT_EQ(jorm_test::receive(decoder, drawn, jpg, false), jpg.size());
  EXPECT_EQ(drawn.calls.size(), 4u);
}

}  // namespace
