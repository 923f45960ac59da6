#pragma once

// Files and folders for the log writer's tests.

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace log_test {

using qor_test::read_file;
using qor_test::temp_folder;
using qor_test::write_file;

inline std::vector<std::string> split_lines(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A parameterised case's name as GoogleTest accepts it: the case's name
// field with every character but letters and digits turned into '_'.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace log_test
