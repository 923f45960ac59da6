// Our streams against gzip and python's zlib module, in both directions.
#include <gtest/gtest.h>

#include <string>

#include "compress/compress_test_support.h"

namespace {

using compress_test::compressed;
using compress_test::inflated;
using compress_test::peer_output;
using compress_test::python_filter;
using compress_test::sample_bytes;

// Empty, tiny, and more than several network chunks.
const std::string& fixture(int i) {
  // Built once, on the first call, and kept until the program ends, so the references handed out
  // stay valid and a test can compare against the very bytes it compressed.
  static const std::string fixtures[] = {std::string(), "x", sample_bytes(400000, 9)};
  return fixtures[i];
}
// Has to match the number of entries in fixtures, because fixture() indexes the array without a
// bounds check.
constexpr int fixture_count = 3;

TEST(ZlibPeerTest, GzipReadsOurGzipStreams) {
  for (int i = 0; i < fixture_count; ++i)
    EXPECT_EQ(peer_output({"/bin/gzip", "-d", "-c"}, compressed(fixture(i), true)), fixture(i))
        << "fixture " << i;
}

TEST(ZlibPeerTest, WeReadGzipStreams) {
  for (int i = 0; i < fixture_count; ++i) {
    for (const char* level : {"-1", "-9"}) {
      // With -n gzip leaves the file name and time out of the header, so this input has the plain
      // header form.
      const std::string stream = peer_output({"/bin/gzip", "-c", "-n", level}, fixture(i));
      EXPECT_EQ(inflated(stream, true), fixture(i)) << "fixture " << i << " level " << level;
    }
  }
}

TEST(ZlibPeerTest, PythonReadsOurZlibStreams) {
  for (int i = 0; i < fixture_count; ++i)
    EXPECT_EQ(peer_output(python_filter("zlib.decompress(data)"), compressed(fixture(i), false)),
              fixture(i))
        << "fixture " << i;
}

TEST(ZlibPeerTest, WeReadPythonZlibStreams) {
  for (int i = 0; i < fixture_count; ++i) {
    // Level 0 stores the data without compressing it, so the inflater meets stored blocks here; 1
    // is the fastest setting and 9 the smallest.
    for (const char* level : {"0", "1", "9"}) {
      const std::string stream =
          peer_output(python_filter(std::string("zlib.compress(data, ") + level + ")"), fixture(i));
      EXPECT_EQ(inflated(stream, false), fixture(i)) << "fixture " << i << " level " << level;
    }
  }
}

}  // namespace
