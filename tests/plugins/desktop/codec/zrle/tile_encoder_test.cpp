// The tile forms the encoder chooses and their exact bytes, and the reading
// of every form back through the decoder's tile reader.
#include "zrle/tile_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/exception_text.h"
#include "support/hex_text.h"
#include "zrle/tile_decoder.h"
#include "zrle_picture.h"

namespace {

using jorm::tile_encoder;
using jorm::tile_form;
using qor_test::hex;

std::string encode(tile_encoder& encoder, const std::vector<std::uint32_t>& pixels, int w, int h) {
  std::string out(tile_encoder::max_bytes(w, h, encoder.cpixel_bytes()), '\0');
  const std::size_t n = encoder.encode(pixels.data(), w, h, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// 8-bit pixels read back as themselves (a grey table), so decoded values
// can be compared with the encoded ones.
jorm::cpixel_reader identity8() {
  std::uint32_t table[256];
  for (unsigned i = 0; i < 256; ++i) table[i] = i;
  return jorm::cpixel_reader(table);
}

TEST(ZrleTile, SolidTileOfEachPixelSize) {
  struct row {
    int bytes, offset;
    const char* expected;
  } rows[] = {
      {1, 0, "01 44"},
      {2, 0, "01 44 33"},
      {3, 0, "01 44 33 22"},  // the first three stored bytes
      {3, 1, "01 33 22 11"},  // the last three
      {4, 0, "01 44 33 22 11"},
  };
  for (const row& r : rows) {
    tile_encoder encoder(r.bytes, r.offset);
    const std::uint32_t value = r.bytes == 1 ? 0x44 : r.bytes == 2 ? 0x3344 : 0x11223344;
    EXPECT_EQ(hex(encode(encoder, std::vector<std::uint32_t>(64 * 64, value), 64, 64)), r.expected)
        << r.bytes << " bytes from " << r.offset;
  }
}

TEST(ZrleTile, RunLengthBytes) {
  // Two colours in two runs: plain run-length (its estimate, 2 x (1 + 1),
  // beats the palette's 2 + 2 x 2). 256 pixels are 255 00, 255 pixels the
  // single byte fe, and the long rest 3839 = 15 x 255 + 14.
  tile_encoder encoder(1, 0);
  std::vector<std::uint32_t> tile(64 * 64, 7);
  std::fill_n(tile.begin(), 256, 5);
  EXPECT_EQ(hex(encode(encoder, tile, 64, 64)),
            "80 05 ff 00 07 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 0e");
  std::fill(tile.begin(), tile.end(), 7);
  std::fill_n(tile.begin(), 255, 5);
  EXPECT_EQ(hex(encode(encoder, tile, 64, 64).substr(0, 3)), "80 05 fe");
}

TEST(ZrleTile, PaletteRunLength) {
  // 17 colours (too many to pack) in 102 sequences of 1, 2 and 3 pixels:
  // runs of one and two pixels are plain index bytes, longer ones the index
  // with the top bit and n - 1.
  tile_encoder encoder(4, 0);
  std::vector<std::uint32_t> tile;
  for (int k = 0; k < 102; ++k) tile.insert(tile.end(), k % 3 + 1, static_cast<std::uint32_t>(k % 17 + 1));
  const std::string out = encode(encoder, tile, 204, 1);
  EXPECT_EQ(hex(out.substr(0, 9)), "91 01 00 00 00 02 00 00 00");
  EXPECT_EQ(hex(out.substr(1 + 17 * 4, 6)), "00 01 01 82 02 03");
  EXPECT_EQ(out.size(), 1 + 17 * 4 + 34 * (1 + 2 + 2));
}

TEST(ZrleTile, PlainRunLengthBeyondAPalette) {
  // 200 colours in runs of 16 pixels, 56 of the last colour after them: too
  // many colours for a palette, and runs pay. Every run is a pixel and n - 1.
  tile_encoder encoder(2, 0);
  std::vector<std::uint32_t> tile(64 * 64);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint32_t>(std::min<std::size_t>(i / 16, 199) + 1000);
  const std::string out = encode(encoder, tile, 64, 64);
  ASSERT_EQ(static_cast<unsigned char>(out[0]), 128);
  EXPECT_EQ(hex(out.substr(1, 6)), "e8 03 0f e9 03 0f");
  // The last run: 4096 - 199 x 16 = 912 pixels, 911 = 3 x 255 + 146.
  EXPECT_EQ(hex(out.substr(out.size() - 6)), "af 04 ff ff ff 92");
  EXPECT_EQ(out.size(), 1 + 200 * 3 + 3);
}

TEST(ZrleTile, PackedPalettes) {
  struct row {
    std::vector<std::uint32_t> pixels;
    int w, h;
    const char* expected;
  } rows[] = {
      // Two colours alternating: 1 bit each, most significant first.
      {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 10, 1, "02 01 02 55 40"},
      // Rows end on a byte boundary: 3 pixels of 1 bit in each of 2 rows.
      {{1, 2, 1, 2, 1, 2}, 3, 2, "02 01 02 40 a0"},
      // Three and four colours: 2 bits.
      {{1, 2, 3, 1, 2, 3}, 6, 1, "03 01 02 03 18 60"},
      // Five colours: 4 bits.
      {{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2}, 12, 1, "05 01 02 03 04 05 01 23 40 12 34 01"},
  };
  for (const row& r : rows) {
    tile_encoder encoder(1, 0);
    EXPECT_EQ(hex(encode(encoder, r.pixels, r.w, r.h)), r.expected) << r.expected;
  }
  // A 64 x 64 tile of two colours alternating is packed; in runs of 20 it
  // is palette run-length; in two long runs plain run-length.
  tile_encoder encoder(4, 0);
  std::vector<std::uint32_t> tile(64 * 64);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = i % 2 ? 0xFF : 0xFF00;
  EXPECT_EQ(encoder.choose(encoder.analyse(tile.data(), 64, 64), 64, 64), tile_form::packed_palette);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = i / 20 % 2 ? 0xFF : 0xFF00;
  EXPECT_EQ(encoder.choose(encoder.analyse(tile.data(), 64, 64), 64, 64), tile_form::palette_rle);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = i < 2000 ? 0xFF : 0xFF00;
  EXPECT_EQ(encoder.choose(encoder.analyse(tile.data(), 64, 64), 64, 64), tile_form::plain_rle);
}

TEST(ZrleTile, PaletteStopsAt127Colours) {
  // 127 colours fit a palette; one sequence more counts as too many, even in
  // a colour the palette has.
  tile_encoder encoder(4, 0);
  std::vector<std::uint32_t> tile;
  for (std::uint32_t c = 0; c < 127; ++c) tile.insert(tile.end(), 2, c);
  EXPECT_EQ(encoder.analyse(tile.data(), 254, 1).palette_size, 127);
  tile.push_back(0);
  const jorm::tile_analysis a = encoder.analyse(tile.data(), 255, 1);
  EXPECT_EQ(a.palette_size, 128);
  EXPECT_EQ(a.runs, 127);
  EXPECT_EQ(a.singles, 1);
  EXPECT_EQ(encoder.choose(a, 255, 1), tile_form::plain_rle);
}

TEST(ZrleTile, EveryFormReadsBack) {
  // Seeded tiles of few or many colours, runs or noise, in all tile sizes
  // that matter, through every compact pixel size.
  std::mt19937 random(29);
  const int sizes[][2] = {{64, 64}, {1, 1}, {2, 64}, {64, 6}, {13, 7}};
  const int colour_counts[] = {1, 2, 3, 5, 16, 17, 127, 128, 4096};
  for (int bytes : {1, 2, 3, 4}) {
    for (const auto& size : sizes) {
      for (int colours : colour_counts) {
        for (int run : {1, 5, 300}) {
          const int w = size[0], h = size[1];
          std::vector<std::uint32_t> tile(static_cast<std::size_t>(w) * h);
          const std::uint32_t mask = bytes == 1 ? 0xFF : bytes == 2 ? 0xFFFF : 0xFFFFFF;
          std::uint32_t value = 0;
          for (std::size_t i = 0; i < tile.size(); ++i) {
            if (i % run == 0) value = (random() % colours) * 2654435761u & mask;
            tile[i] = value;
          }
          tile_encoder encoder(bytes, 0);
          const std::string out = encode(encoder, tile, w, h);
          ASSERT_LE(out.size(), tile_encoder::max_bytes(w, h, bytes));
          zrle_test::picture picture(w, h);
          const jorm::cpixel_reader reader = bytes == 1   ? identity8()
                                             : bytes >= 3 ? jorm::cpixel_reader(bytes, false)
                                                          : jorm::cpixel_reader::rgb565(false);
          jorm::draw_zrle_tiles(reinterpret_cast<const std::uint8_t*>(out.data()), out.size(), {0, 0, w, h}, reader,
                                picture);
          for (std::size_t i = 0; i < tile.size(); ++i) {
            std::uint8_t stored[4];
            std::memcpy(stored, &tile[i], 4);
            ASSERT_EQ(picture.pixels[i], reader.read(stored))
                << bytes << " bytes " << w << "x" << h << " colours " << colours << " run " << run << " at " << i;
          }
        }
      }
    }
  }
}

}  // namespace
