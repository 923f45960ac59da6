#pragma once

// Helpers of the operating-system tests: asking this machine's own tools
// and files for the facts the library reports.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace os_test {

// The standard output of a program that must succeed.
inline std::string output_of(const std::vector<std::string>& argv) {
  const qor_test::program_result result = qor_test::run_program(argv, std::chrono::seconds(20));
  EXPECT_TRUE(result.finished) << argv[0];
  EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.errors;
  return result.output;
}

// The output of a snippet of /usr/bin/python3.
inline std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return output_of(argv);
}

// The text without one line end at its end.
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace os_test
