#include "log/log_repeats.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_test_files.h"

namespace {

using log_test::read_file;
using log_test::split_lines;
using log_test::temp_folder;

// The line as written with the fixed time stamp "T", with its repeat count.
std::string stamped(const std::string& line) { return "T " + line; }
std::string repeated(const std::string& line, int count) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " - %10d -", count);
  return "T " + line + suffix;
}

struct FoldCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};
void PrintTo(const FoldCase& c, std::ostream* out) { *out << c.name; }

const FoldCase fold_cases[] = {
    {"three in a row", {"a", "a", "a"}, {stamped("a"), repeated("a", 2)}},
    {"first repeat", {"a", "a"}, {stamped("a"), repeated("a", 1)}},
    {"different line resets",
     {"a", "a", "a", "b", "a", "a"},
     {stamped("a"), repeated("a", 2), stamped("b"), stamped("a"), repeated("a", 1)}},
    {"many repeats", std::vector<std::string>(12, "x"), {stamped("x"), repeated("x", 11)}},
    {"empty never folds", {"", "", ""}, {"T ", "T ", "T "}},
    {"alternating", {"a", "b", "a", "b"}, {stamped("a"), stamped("b"), stamped("a"), stamped("b")}},
};

class LogRepeats : public testing::TestWithParam<FoldCase> {};

// Folding must give the same file whether the lines come in one batch or
// each in a batch of its own (the file closed and opened again in between).
TEST_P(LogRepeats, FoldsRepeatedLines) {
  for (const bool batch_per_line : {false, true}) {
    temp_folder folder;
    const std::string path = folder.file("trace.out");
    vopa::log_repeats repeats;
    {
      std::optional<vopa::log_file> file(std::in_place, path);
      for (const std::string& line : GetParam().lines) {
        if (batch_per_line) file.emplace(path);
        repeats.write(*file, line, "T");
      }
    }
    EXPECT_EQ(split_lines(read_file(path)), GetParam().expected)
        << (batch_per_line ? "one batch per line" : "one batch");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRepeats, testing::ValuesIn(fold_cases),
                         log_test::case_name<FoldCase>);

// What happened to the log between two batches, and what the log must hold
// after two more repeats.
struct Disturbance {
  const char* name;
  // Gets the log's path; returns the path where the old log now lies, or "".
  std::function<std::string(const std::string& path, const temp_folder& folder)> apply;
  std::vector<std::string> expected;
};
void PrintTo(const Disturbance& c, std::ostream* out) { *out << c.name; }

const Disturbance disturbances[] = {
    {"nothing", [](const std::string&, const temp_folder&) { return std::string(); },
     {stamped("r"), repeated("r", 3)}},
    {"rotated",
     [](const std::string& path, const temp_folder&) {
       std::rename(path.c_str(), (path + ".0").c_str());
       return path + ".0";
     },
     {repeated("r", 3)}},
    {"moved",
     [](const std::string& path, const temp_folder& folder) {
       std::rename(path.c_str(), folder.file("elsewhere.log").c_str());
       return folder.file("elsewhere.log");
     },
     {repeated("r", 3)}},
    {"deleted",
     [](const std::string& path, const temp_folder&) {
       std::remove(path.c_str());
       return std::string();
     },
     {repeated("r", 3)}},
    {"cut in place",
     [](const std::string& path, const temp_folder&) {
       // Same file, newest part kept at its start, as a cut does.
       log_test::write_file(path, repeated("r", 1) + "\n");
       return std::string();
     },
     {repeated("r", 1), repeated("r", 3)}},
    {"truncated",
     [](const std::string& path, const temp_folder&) {
       log_test::write_file(path, "");
       return std::string();
     },
     {repeated("r", 3)}},
    {"appended by someone else",
     [](const std::string& path, const temp_folder&) {
       std::FILE* f = std::fopen(path.c_str(), "ab");
       std::fputs("other\n", f);
       std::fclose(f);
       return std::string();
     },
     {stamped("r"), repeated("r", 1), "other", repeated("r", 3)}},
    {"replaced by a copy of the same size",
     [](const std::string& path, const temp_folder& folder) {
       const std::string copy = folder.file("copy");
       log_test::write_file(copy, read_file(path));
       std::rename(copy.c_str(), path.c_str());
       return std::string();
     },
     {stamped("r"), repeated("r", 1), repeated("r", 3)}},
};

class LogRepeatsDisturbed : public testing::TestWithParam<Disturbance> {};

// A repeat after the file changed is appended as a fresh line, later repeats
// rewrite that fresh line, and no other line is touched.
TEST_P(LogRepeatsDisturbed, NeverRewritesALineThatIsNotItsOwn) {
  temp_folder folder;
  const std::string path = folder.file("trace.out");
  vopa::log_repeats repeats;
  {
    vopa::log_file file(path);
    repeats.write(file, "r", "T");
    repeats.write(file, "r", "T");
  }
  const std::string before = read_file(path);
  const std::string old_log = GetParam().apply(path, folder);
  for (int batch = 0; batch < 2; ++batch) {
    vopa::log_file file(path);
    repeats.write(file, "r", "T");
  }

  EXPECT_EQ(split_lines(read_file(path)), GetParam().expected);
  if (!old_log.empty()) {
    EXPECT_EQ(read_file(old_log), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRepeatsDisturbed, testing::ValuesIn(disturbances),
                         log_test::case_name<Disturbance>);

}  // namespace
