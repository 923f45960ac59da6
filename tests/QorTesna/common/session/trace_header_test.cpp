#include "session/trace_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_init/tesna_version.h"
#include "tls/log_capture.h"

namespace {

// The head of the log names the build row by row, in the table's order,
// between the start mark and the instant-copy flag.
TEST(TraceHeader, WritesTheIdentityTableBetweenStartAndInstantFlag) {
  log_capture log;
  qor_tesna::dump_trace_header();
  std::vector<std::string> lines = log.matching("start: ");
  std::vector<std::string> expected = {"start: --START--"};
  for (const qor_tesna::version_pair* row = qor_tesna::version_info(); row->name; ++row) {
    expected.push_back(std::string("start:   ") + row->name + ":" + row->value);
  }
  ASSERT_GE(lines.size(), expected.size() + 1);
  lines.resize(expected.size() + 1);
  EXPECT_EQ(lines.back().rfind("start: instant version: ", 0), 0u) << lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(expected[1], "start:   version:4.1.1");
  EXPECT_EQ(expected.size(), 13u);
}

}  // namespace
