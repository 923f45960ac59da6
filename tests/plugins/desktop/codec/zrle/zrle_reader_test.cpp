// The decoder's reading of ZRLE rectangles: what a peer may send (every
// subencoding, the pixel formats), what a hostile peer may try (palette
// indexes past the palette, runs past the tile, blocks that inflate far
// beyond the rectangle, huge lengths) and libvncserver's own ZRLE output.
#include "zrle/zrle_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "streams/incomplete.h"
#include "support/exception_text.h"
#include "support/hex_text.h"
#include "vnc_zrle_peer.h"
#include "zrle_fixture.h"

namespace {

using namespace zrle_test;
using qor_test::bytes;

// Tile bytes deflated as the peer's connection would: one zlib stream,
// each block ending on a sync flush.
class bare_deflater {
 public:
  bare_deflater() { deflateInit(&m_z, Z_DEFAULT_COMPRESSION); }
  ~bare_deflater() { deflateEnd(&m_z); }
  bare_deflater(const bare_deflater&) = delete;
  bare_deflater& operator=(const bare_deflater&) = delete;

  std::string block(const std::string& data) {
    std::string out(deflateBound(&m_z, data.size()) + 64, '\0');
    m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_z.avail_in = static_cast<uInt>(data.size());
    m_z.next_out = reinterpret_cast<Bytef*>(out.data());
    m_z.avail_out = static_cast<uInt>(out.size());
    deflate(&m_z, Z_SYNC_FLUSH);
    out.resize(out.size() - m_z.avail_out);
    return out;
  }

 private:
  z_stream m_z{};
};

std::string read_failure(const std::string& tiles, const vopa_abi::Rect& rect, picture& target) {
  bare_deflater deflater;
  jorm::zlib_holder inflater;
  return qor_test::failure_of([&] { read_payload(payload(deflater.block(tiles)), inflater, rect, {}, target); });
}

constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;

TEST(ZrleReader, EverySubencoding) {
  // Default format, 3-byte pixels (blue, green, red): 00 00 ff is red,
  // 00 ff 00 green, ff 00 00 blue.
  std::string seventeen = bytes("11");
  for (int i = 0; i < 17; ++i) seventeen += std::string{static_cast<char>(i), 0, 0};
  struct row {
    const char* name;
    std::string tile;
    std::vector<std::uint32_t> pixels;  // of a 4 x 1 rectangle
    int fills;
  } rows[] = {
      {"raw", bytes("00 00 00 ff 00 ff 00 00 00 ff 00 ff 00"), {red, green, red, green}, 0},
      {"solid", bytes("01 00 ff 00"), {green, green, green, green}, 1},
      {"129 is solid", bytes("81 00 ff 00"), {green, green, green, green}, 1},
      {"packed 1 bit", bytes("02 00 00 ff ff 00 00 60"), {red, blue, blue, red}, 0},
      {"packed 2 bits", bytes("03 00 00 ff ff 00 00 00 ff 00 18"), {red, blue, green, red}, 0},
      {"packed 8 bits", seventeen + bytes("10 00 05 10"), {0xFF000010, 0xFF000000, 0xFF000005, 0xFF000010}, 0},
      {"plain run-length", bytes("80 ff 00 00 02 00 ff 00 00"), {blue, blue, blue, green}, 0},
      {"palette run-length", bytes("82 00 00 ff ff 00 00 80 01 01 01"), {red, red, blue, blue}, 0},
  };
  for (const row& r : rows) {
    picture target(4, 1);
    EXPECT_EQ(read_failure(r.tile, {0, 0, 4, 1}, target), "") << r.name;
    EXPECT_EQ(target.pixels, r.pixels) << r.name;
    EXPECT_EQ(target.fills, r.fills) << r.name;
    EXPECT_EQ(target.puts, 1 - r.fills) << r.name;
  }
}

TEST(ZrleReader, PixelFormats) {
  // One solid tile per format; the decoder's conversions to 0xAARRGGBB.
  jorm::zrle_colour_map colours{};
  colours[7] = {0x1234, 0xFF56, 0x0078};  // the low 8 bits count
  struct row {
    const char* name;
    jorm::pixel_format format;
    const char* pixel;
    std::uint32_t expected;
  } rows[] = {
      {"3 bytes, little-endian", {}, "56 34 12", 0xFF123456},
      {"3 bytes, big-endian", format(32, 24, true, 255, 255, 255, 16, 8, 0), "12 34 56", 0xFF123456},
      {"4 bytes", format(32, 24, false, 255, 255, 255, 24, 16, 0), "56 34 12 99", 0xFF123456},
      {"4 bytes, big-endian", format(32, 24, true, 255, 255, 255, 24, 16, 0), "99 12 34 56", 0xFF123456},
      {"5-6-5", rgb565(), "00 f8", 0xFFFF0000},
      {"5-6-5 green", rgb565(), "e0 07", 0xFF00FF00},
      {"5-6-5 big-endian", format(16, 16, true, 31, 63, 31, 11, 5, 0), "00 1f", 0xFF0000FF},
      {"3-3-2 white", bgr233(), "ff", 0xFFFFFFFF},
      {"3-3-2 black", bgr233(), "00", 0xFF000000},
      {"colour map", format(8, 8, false, 0, 0, 0, 0, 0, 0, false), "07", 0xFF345678},
  };
  for (const row& r : rows) {
    bare_deflater deflater;
    jorm::zlib_holder inflater;
    picture target(3, 2);
    read_payload(payload(deflater.block(bytes("01") + bytes(r.pixel))), inflater, {0, 0, 3, 2}, r.format, target,
                 colours);
    EXPECT_EQ(target.pixels, std::vector<std::uint32_t>(6, r.expected)) << r.name;
  }
}

TEST(ZrleReader, HostileTiles) {
  // 66 x 1: a tile of 64 pixels, then one of 2.
  struct row {
    const char* name;
    std::string tiles;
    const char* failure;
    std::uint32_t first, last;  // pixels 0 and 65 afterwards
  } rows[] = {
      {"index past a packed palette", bytes("03 00 00 ff ff 00 00 00 ff 00") + std::string(16, '\xff'),
       "ZRLE: palette index out of range", 0, 0},
      {"index past a run-length palette", bytes("82 00 00 ff ff 00 00 05"), "ZRLE: palette index out of range", 0, 0},
      {"run index past the palette", bytes("82 00 00 ff ff 00 00 85 00"), "ZRLE: palette index out of range", 0, 0},
      // A run of 1 + 255 + 44 = 300 in a tile of 64 fills the tile and is cut
      // there; the next byte starts the next tile.
      {"plain run past the tile", bytes("80 00 00 ff ff 2c 01 00 ff 00"), "", red, green},
      {"palette run past the tile", bytes("82 00 00 ff 00 ff 00 80 ff ff ff ff 05 01 00 00 ff"), "", red, red},
      // The block ends after the first tile: drawn as far as it goes.
      {"block ends early", bytes("01 00 00 ff"), "", red, 0},
      {"block ends in a run", bytes("80 00 00 ff 10"), "", 0, 0},
  };
  for (const row& r : rows) {
    picture target(66, 1);
    EXPECT_EQ(read_failure(r.tiles, {0, 0, 66, 1}, target), r.failure) << r.name;
    if (*r.failure != '\0') continue;
    EXPECT_EQ(target.pixels[0], r.first) << r.name;
    EXPECT_EQ(target.pixels[65], r.last) << r.name;
  }
}

TEST(ZrleReader, HostileBlocks) {
  bare_deflater deflater;
  // A small block that inflates to far more than a 16 x 16 rectangle can
  // need (16 x 16 x 4 + 1 + 127 x 3 bytes): refused, not inflated on.
  const std::string bomb = deflater.block(std::string(1 << 20, '\0'));
  ASSERT_LT(bomb.size(), 1100u);
  {
    picture target(16, 16);
    jorm::zlib_holder inflater;
    EXPECT_EQ(qor_test::failure_of([&] { read_payload(payload(bomb), inflater, {0, 0, 16, 16}, {}, target); }),
              "zlib_stream: inflated data above limit");
    EXPECT_EQ(target.puts + target.fills, 0);
  }
  // Lengths past 16 MiB fail at once, without waiting for the bytes.
  for (const char* length : {"ff ff ff ff", "01 00 00 01"}) {
    picture target(16, 16);
    jorm::zlib_holder inflater;
    EXPECT_EQ(qor_test::failure_of([&] {
                read_payload(bytes(length) + std::string(10, 'x'), inflater, {0, 0, 16, 16}, {}, target);
              }),
              "ZRLE: block too large")
        << length;
  }
  // 16 MiB itself is allowed: until it has arrived the read is incomplete,
  // and nothing is consumed or drawn.
  {
    picture target(16, 16);
    jorm::zlib_holder inflater;
    const std::string partial = bytes("01 00 00 00") + bomb;
    jorm::stream_in_mem in(partial.data(), partial.size());
    EXPECT_THROW(jorm::read_zrle_rect(in, inflater, {0, 0, 16, 16}, {}, {}, target), jorm::incomplete);
    EXPECT_EQ(target.puts + target.fills, 0);
  }
}

TEST(ZrleReader, ReadsLibvncserversZrle) {
  // libvncserver encodes rectangles of each kind of picture through one
  // client's deflater; our reader, with one inflater, draws the same pixels.
  for (frame_kind kind : {frame_kind::desktop, frame_kind::photo, frame_kind::mixed}) {
    const frame source = make_frame(kind, 300, 200, 7);
    vnc_zrle_peer peer(300, 200, source.pixels.data());
    jorm::zlib_holder inflater;
    picture target(300, 200);
    for (const vopa_abi::Rect rect : {vopa_abi::Rect{0, 0, 300, 200}, vopa_abi::Rect{17, 33, 130, 70},
                                      vopa_abi::Rect{299, 199, 1, 1}, vopa_abi::Rect{64, 0, 64, 200}}) {
      const std::string sent = peer.encode(rect.left, rect.top, rect.width, rect.height);
      ASSERT_EQ(qor_test::hex(sent.substr(8, 4)), "00 00 00 10");
      EXPECT_EQ(read_payload(sent.substr(12), inflater, rect, {}, target), 0u);
      for (int y = rect.top; y < rect.top + rect.height; ++y)
        for (int x = rect.left; x < rect.left + rect.width; ++x)
          ASSERT_EQ(target.at(x, y), opaque(source.pixels[y * 300 + x])) << name_of(kind) << " " << x << "," << y;
    }
  }
}

TEST(ZrleReader, OursDrawsAsLibvncserversAndIsNoLarger) {
  // Our encoder's output and libvncserver's of the same picture draw the
  // same pixels in our reader, and ours is no larger than a few percent
  // more than theirs.
  const frame source = make_frame(frame_kind::mixed, 320, 240, 3);
  vnc_zrle_peer peer(320, 240, source.pixels.data());
  const std::string theirs = peer.encode(0, 0, 320, 240);
  zrle_sender sender(source);
  const std::string ours = sender.encode({0, 0, 320, 240}).data.to_string();
  picture from_theirs(320, 240), from_ours(320, 240);
  jorm::zlib_holder a, b;
  read_payload(theirs.substr(12), a, {0, 0, 320, 240}, {}, from_theirs);
  read_payload(payload(ours), b, {0, 0, 320, 240}, {}, from_ours);
  EXPECT_EQ(from_theirs.pixels, from_ours.pixels);
  EXPECT_LE(ours.size(), (theirs.size() - 16) * 105 / 100);
}

}  // namespace
