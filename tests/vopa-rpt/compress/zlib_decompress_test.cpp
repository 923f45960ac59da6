#include "compress/zlib_decompress.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "compress/compress_test_support.h"
#include "compress/zlib_compress.h"

namespace {

using compress_test::compressed;
using compress_test::sample_bytes;

constexpr unsigned long long no_practical_limit = 1ULL << 32;

TEST(ZlibDecompressTest, EmptyStreamEndsAndThenIgnoresInput) {
  for (const bool gzip : {false, true}) {
    const std::string stream = compressed("", gzip);
    vopa::zlib_decompress inflater(gzip, 0);
    vopa::netbuf out;
    EXPECT_TRUE(inflater.push(out, stream.data(), stream.size()));
    EXPECT_NO_THROW(inflater.finish());
    EXPECT_FALSE(inflater.push(out, stream.data(), stream.size()));
    EXPECT_FALSE(inflater.push(out, vopa::netbuf::from_string(stream)));
    EXPECT_TRUE(out.empty());
  }
}

// Every way of cutting the input, through either push, gives the same bytes.
TEST(ZlibDecompressTest, SmallPiecesEqualOnePush) {
  const std::string data = sample_bytes(300000, 4);
  for (const bool gzip : {false, true}) {
    const std::string stream = compressed(data, gzip);
    EXPECT_EQ(compress_test::inflated(stream, gzip), data);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      vopa::zlib_decompress by_bytes(gzip, no_practical_limit);
      vopa::zlib_decompress by_views(gzip, no_practical_limit);
      vopa::netbuf out_bytes, out_views, views;
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        EXPECT_TRUE(by_bytes.push(out_bytes, stream.data() + at, n));
        views.append_raw_static(stream.data() + at, static_cast<int>(n), false);
      }
      EXPECT_TRUE(by_views.push(out_views, views));
      EXPECT_NO_THROW(by_bytes.finish());
      EXPECT_NO_THROW(by_views.finish());
      EXPECT_EQ(out_bytes.to_string(), data) << "gzip " << gzip << " piece " << piece;
      EXPECT_EQ(out_views.to_string(), data) << "gzip " << gzip << " piece " << piece;
    }
  }
}

// What follows the end of the stream, in the same push or in later pieces of
// the same buffer, is not inflated.
TEST(ZlibDecompressTest, BytesAfterTheEndAreIgnored) {
  const std::string data = sample_bytes(10000, 5);
  for (const bool gzip : {false, true}) {
    const std::string stream = compressed(data, gzip);
    {
      vopa::zlib_decompress inflater(gzip, data.size());
      vopa::netbuf out;
      const std::string followed = stream + compressed("second stream", gzip) + "garbage";
      EXPECT_TRUE(inflater.push(out, followed.data(), followed.size()));
      EXPECT_EQ(out.to_string(), data);
    }
    {
      vopa::zlib_decompress inflater(gzip, data.size());
      vopa::netbuf out, in = vopa::netbuf::from_string(stream);
      in.append(vopa::netbuf::from_string("garbage that would be corrupt"));
      EXPECT_TRUE(inflater.push(out, in));
      EXPECT_NO_THROW(inflater.finish());
      EXPECT_EQ(out.to_string(), data);
    }
  }
}

// The limit counts the whole stream's output, across pushes: exactly the
// limit passes, one byte more fails, and out never holds more than the limit.
TEST(ZlibDecompressTest, OutputLimit) {
  const std::string data = sample_bytes(200000, 6);
  const struct {
    unsigned long long limit;
    bool fits;
  } cases[] = {
      {~0ULL, true}, {data.size(), true}, {data.size() - 1, false}, {70000, false}, {0, false}};
  for (const bool gzip : {false, true}) {
    const std::string stream = compressed(data, gzip);
    for (const auto& c : cases) {
      vopa::zlib_decompress inflater(gzip, c.limit);
      vopa::netbuf out;
      std::string failure;
      try {
        for (std::size_t at = 0; at < stream.size(); at += 1000)
          inflater.push(out, stream.data() + at, std::min<std::size_t>(1000, stream.size() - at));
        inflater.finish();
      } catch (const vopa::exception& e) {
        failure = e.what();
      }
      if (c.fits) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(out.to_string(), data);
      } else {
        EXPECT_EQ(failure, ":Error in 'push': inflated data exceeds the limit of " +
                               std::to_string(c.limit) + " bytes");
        EXPECT_EQ(out.to_string(), data.substr(0, c.limit)) << "limit " << c.limit;
      }
    }
  }
}

// A few kilobytes that inflate to 64 MiB stop at the limit.
TEST(ZlibDecompressTest, ZipBombStopsAtTheLimit) {
  vopa::zlib_compress deflater(true);
  vopa::netbuf bomb;
  const std::string zeros(1 << 20, '\0');
  for (int i = 0; i < 64; ++i) deflater.push(bomb, zeros.data(), zeros.size());
  deflater.finish(bomb);
  ASSERT_LT(bomb.size(), 100000);

  vopa::zlib_decompress inflater(true, 1 << 20);
  vopa::netbuf out;
  EXPECT_THROW(inflater.push(out, bomb), vopa::exception);
  EXPECT_EQ(out.size(), 1 << 20);
}

// Every cut of a stream is noticed at finish, never as a crash; what came
// before the cut is inflated correctly.
TEST(ZlibDecompressTest, TruncatedStreamsFailAtFinish) {
  const std::string data = sample_bytes(3000, 7);
  for (const bool gzip : {false, true}) {
    const std::string stream = compressed(data, gzip);
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
      vopa::zlib_decompress inflater(gzip, data.size());
      vopa::netbuf out;
      EXPECT_TRUE(inflater.push(out, stream.data(), cut));
      try {
        inflater.finish();
        ADD_FAILURE() << "no exception for a cut at " << cut;
      } catch (const vopa::exception& e) {
        EXPECT_STREQ(e.what(), ":Error in 'finish': the compressed stream is truncated");
      }
      const std::string produced = out.to_string();
      EXPECT_EQ(produced, data.substr(0, produced.size())) << "cut at " << cut;
    }
  }
}

// A changed byte never passes as good data: push or finish fails, or the
// change fell on bits that do not alter what the stream says (padding,
// unused code lengths) and the output is the original. The gzip header's
// flags (its text hint), time, extra flags and system bytes are checked by
// no one and are left alone.
TEST(ZlibDecompressTest, CorruptStreamsFailOrChangeNothing) {
  const std::string data = sample_bytes(3000, 8);
  for (const bool gzip : {false, true}) {
    const std::string stream = compressed(data, gzip);
    int failures = 0, variants = 0;
    for (std::size_t at = 0; at < stream.size(); ++at) {
      if (gzip && at >= 3 && at < 10) continue;
      for (const unsigned char flip : {0x01, 0x80, 0xff}) {
        std::string bad = stream;
        bad[at] = static_cast<char>(bad[at] ^ flip);
        vopa::zlib_decompress inflater(gzip, data.size() * 2);
        vopa::netbuf out;
        ++variants;
        try {
          inflater.push(out, bad.data(), bad.size());
          inflater.finish();
        } catch (const vopa::exception&) {
          ++failures;
          continue;
        }
        EXPECT_EQ(out.to_string(), data)
            << "gzip " << gzip << " byte " << at << " flip " << int{flip};
      }
    }
    EXPECT_GT(failures, variants * 9 / 10) << "gzip " << gzip;
  }
}

// A stream of the other framing, and bytes that are no stream at all, fail
// with the function exception.
TEST(ZlibDecompressTest, WrongFramingFails) {
  const std::string data = "some text";
  const struct {
    bool gzip;
    std::string stream;
  } cases[] = {{true, compressed(data, false)},
               {false, compressed(data, true)},
               {false, "not compressed at all"},
               {true, "not compressed at all"}};
  for (const auto& c : cases) {
    vopa::zlib_decompress inflater(c.gzip, 1000);
    vopa::netbuf out;
    try {
      inflater.push(out, c.stream.data(), c.stream.size());
      ADD_FAILURE() << "no exception";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'push'");
    }
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
