/*
 * Appends area and text pairs to a log_line_buffer and reads them back as whole lines, before and
 * after clear.
 */
#include "log/log_line_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies each view into a string, so the result does not depend on the buffer's storage
// afterwards.
std::vector<std::string> lines_of(const vopa::log_line_buffer& buffer) {
  std::vector<std::string> lines;
  buffer.for_each([&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(LogLineBuffer, GivesBackEveryLineWhole) {
  const std::string big(200000, 'b');
  const std::string with_nul("a\0b", 3);
  vopa::log_line_buffer buffer;
  EXPECT_TRUE(buffer.empty());
  buffer.append("area", "text");
  buffer.append("", "no area");
  buffer.append("area", "");
  buffer.append("", "");
  buffer.append("nul", with_nul);
  buffer.append("", big);
  EXPECT_FALSE(buffer.empty());
  // An empty area drops the separator as well, while an empty text keeps it. Even a wholly empty
  // line counts as a line.
  EXPECT_THAT(lines_of(buffer), testing::ElementsAre("area: text", "no area", "area: ", "",
                                                     "nul: " + with_nul, big));

  // Emptied, also after a burst that made it large, and usable again.
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(lines_of(buffer).empty());
  buffer.append("again", "1");
  EXPECT_THAT(lines_of(buffer), testing::ElementsAre("again: 1"));
}

}  // namespace
