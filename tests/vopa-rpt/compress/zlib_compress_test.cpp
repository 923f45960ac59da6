#include "compress/zlib_compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "compress/compress_test_support.h"

namespace {

using compress_test::compressed;
using compress_test::inflated;
using compress_test::sample_bytes;

unsigned int big_endian_32(const std::string& s, std::size_t at) {
  unsigned int v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

unsigned int little_endian_32(const std::string& s, std::size_t at) {
  unsigned int v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The header and trailer of each framing, for an empty and a long input.
TEST(ZlibCompressTest, FramingHeaderAndTrailer) {
  for (const std::string& data : {std::string(), sample_bytes(200000, 1)}) {
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    const auto size = static_cast<uInt>(data.size());

    const std::string zlib_stream = compressed(data, false);
    ASSERT_GE(zlib_stream.size(), 6u);
    EXPECT_EQ(zlib_stream.substr(0, 2), "\x78\x9c");  // deflate, 32 KiB window, default level
    EXPECT_EQ(big_endian_32(zlib_stream, zlib_stream.size() - 4), adler32(1, bytes, size));

    const std::string gzip_stream = compressed(data, true);
    ASSERT_GE(gzip_stream.size(), 18u);
    EXPECT_EQ(gzip_stream.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(little_endian_32(gzip_stream, gzip_stream.size() - 8), crc32(0, bytes, size));
    EXPECT_EQ(little_endian_32(gzip_stream, gzip_stream.size() - 4), data.size());
  }
}

// Output arrives while input goes in, in rounds bigger and smaller than one
// network chunk, and pieces of any size make one stream.
TEST(ZlibCompressTest, InputInPiecesMakesOneStream) {
  const std::string data = sample_bytes(700000, 2);
  for (const bool gzip : {false, true}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{70000}}) {
      vopa::zlib_compress deflater(gzip);
      vopa::netbuf out;
      std::size_t at = 0;
      for (; at < data.size() && at < 20000; at += piece)
        deflater.push(out, data.data() + at, std::min(piece, data.size() - at));
      // The rest as one buffer of many views.
      vopa::netbuf rest;
      for (; at < data.size(); at += piece)
        rest.append_raw_static(data.data() + at,
                               static_cast<int>(std::min(piece, data.size() - at)), false);
      deflater.push(out, rest);
      const int before_finish = out.size();
      deflater.finish(out);
      EXPECT_GT(before_finish, 0) << "no output before finish";
      EXPECT_EQ(inflated(out.to_string(), gzip), data) << "gzip " << gzip << " piece " << piece;
    }
  }
}

// After the trailer the stream takes no more input: bytes pushed then would
// be lost, so they fail instead.
TEST(ZlibCompressTest, PushAfterFinishFails) {
  vopa::zlib_compress deflater(true);
  vopa::netbuf out;
  deflater.push(out, "abc", 3);
  deflater.finish(out);
  const std::string stream = out.to_string();
  try {
    deflater.push(out, "more", 4);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'push'");
  }
  EXPECT_EQ(out.to_string(), stream);
  EXPECT_EQ(inflated(stream, true), "abc");
}

// A buffer can be compressed onto its own end.
TEST(ZlibCompressTest, PushOfABufferIntoItself) {
  const std::string data = sample_bytes(5000, 3);
  vopa::netbuf buffer = vopa::netbuf::from_string(data);
  vopa::zlib_compress deflater(false);
  deflater.push(buffer, buffer);
  deflater.finish(buffer);
  const std::string all = buffer.to_string();
  ASSERT_GT(all.size(), data.size());
  EXPECT_EQ(all.substr(0, data.size()), data);
  EXPECT_EQ(inflated(all.substr(data.size()), false), data);
}

}  // namespace
