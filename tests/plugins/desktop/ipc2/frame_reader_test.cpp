#include "ipc2/frame_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "ipc2/ipc2.h"

namespace {

std::string frame_of_length(std::int64_t length, const std::string& payload = "") {
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  return frame + payload;
}

std::string frame(const std::string& payload) {
  return frame_of_length(static_cast<std::int64_t>(payload.size()), payload);
}

std::vector<std::string> take_all(vopa::ipc2::frame_reader& reader) {
  std::vector<std::string> payloads;
  vopa::netbuf payload;
  while (reader.take(payload)) payloads.push_back(payload.to_string());
  return payloads;
}

// Two frames back to back, the stream cut into two pieces at every offset:
// both payloads come out whole and in order, and the reader is between
// frames exactly at the end.
TEST(FrameReader, TwoFramesCutAtEveryOffset) {
  const std::string first(300, 'a');
  const std::string second = "second";
  const std::string stream = frame(first) + frame(second);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    vopa::ipc2::frame_reader reader;
    reader.feed(stream.data(), cut);
    const std::vector<std::string> early = take_all(reader);
    reader.feed(stream.data() + cut, stream.size() - cut);
    std::vector<std::string> payloads = early;
    for (const std::string& p : take_all(reader)) payloads.push_back(p);
    EXPECT_EQ(payloads, (std::vector<std::string>{first, second}));
    EXPECT_EQ(early.size(), cut == stream.size() ? 2u : cut >= frame(first).size() ? 1u : 0u);
    EXPECT_FALSE(reader.inside_frame());
  }
}

TEST(FrameReader, ByteByByteAndPartialEnds) {
  const std::string stream = frame("x") + frame("yz") + frame_of_length(5, "ab");
  vopa::ipc2::frame_reader reader;
  for (char c : stream) reader.feed(&c, 1);
  EXPECT_EQ(take_all(reader), (std::vector<std::string>{"x", "yz"}));
  EXPECT_TRUE(reader.inside_frame());  // three of five payload bytes missing

  vopa::ipc2::frame_reader in_length;
  in_length.feed(stream.data(), 3);
  EXPECT_TRUE(in_length.inside_frame());
  EXPECT_TRUE(take_all(in_length).empty());
}

// Lengths that no frame may have end the stream as soon as the length field
// is complete; the frames before stay deliverable.
TEST(FrameReader, LengthsOutOfRangeThrow) {
  const std::int64_t cap = static_cast<std::int64_t>(vopa::ipc2::max_frame);
  for (std::int64_t length : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40,
                              cap + 1, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(length);
    const std::string stream = frame("before") + frame_of_length(length, "after");
    vopa::ipc2::frame_reader reader;
    EXPECT_THROW(reader.feed(stream.data(), stream.size()), vopa::exception);
    EXPECT_EQ(take_all(reader), std::vector<std::string>{"before"});
  }
}

TEST(FrameReader, LargestLengthIsAccepted) {
  const std::string header = frame_of_length(static_cast<std::int64_t>(vopa::ipc2::max_frame));
  vopa::ipc2::frame_reader reader;
  EXPECT_NO_THROW(reader.feed(header.data(), header.size()));
  EXPECT_TRUE(reader.inside_frame());
}

}  // namespace
