/*
 * Checks the two ways of keeping a log small: cut_log shortens an open file in place, and
 * rotate_log renames the log to numbered old files. Both run on real files in a temporary folder,
 * and the tests compare the complete content left behind, so a surplus file or a misplaced byte
 * fails them.
 */
#include "log/log_size_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "log_test_files.h"

namespace {

using log_test::read_file;
using log_test::temp_folder;
using log_test::write_file;

// Bytes that differ along the file, so that a wrong offset shows.
std::string numbered_bytes(std::size_t size) {
  // The pattern runs from '!' to 'y' and repeats after 89 bytes, so a shift shows unless it is a
  // multiple of 89.
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('!' + i % 89);
  return s;
}

struct CutCase {
  const char* name;
  std::size_t size;
  unsigned long long limit;
  std::size_t kept;  // the newest bytes that remain
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

// Only a file larger than the limit is cut, down to half the limit rounded down: 1500 bytes with
// limit 999 leave 499, and limit 1 leaves nothing. A file of exactly 1000 bytes with limit 1000
// stays whole.
const CutCase cut_cases[] = {
    {"over_the_limit", 1500, 1000, 500},
    {"at_the_limit", 1000, 1000, 1000},
    {"below_the_limit", 10, 1000, 10},
    {"several_blocks", 300000, 200000, 100000},
    {"odd_limit", 1500, 999, 499},
    {"limit_one", 10, 1, 0},
};

class LogCut : public testing::TestWithParam<CutCase> {};

TEST_P(LogCut, KeepsTheNewestHalfOfTheLimit) {
  temp_folder folder;
  const std::string path = folder.file("trace.out");
  const std::string content = numbered_bytes(GetParam().size);
  write_file(path, content);
  {
    vopa::log_file file(path);
    vopa::cut_log(file, GetParam().limit);
    // The next line goes right after what was kept.
    EXPECT_EQ(file.append("next\n"), GetParam().kept);
  }
  // What was kept must be the tail of the old content, followed directly by the new line.
  EXPECT_EQ(read_file(path), content.substr(content.size() - GetParam().kept) + "next\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogCut, testing::ValuesIn(cut_cases), log_test::case_name<CutCase>);

// Files in the folder by name suffix after the log's path ("" is the log).
using files = std::map<std::string, std::string>;

struct RotateCase {
  const char* name;
  files before;
  unsigned long long size;
  int count;
  files after;
};
void PrintTo(const RotateCase& c, std::ostream* out) { *out << c.name; }

// The log holds 3 bytes, so size 3 rotates and size 4 does not: reaching the size is enough,
// unlike the limit of a cut. Count 0 turns rotation off. With count 2, old0 moves to .1 and both
// old1 and old2 are gone.
const RotateCase rotate_cases[] = {
    {"count_one_replaces_old_and_deletes_surplus",
     {{"", "log"}, {".0", "old0"}, {".1", "old1"}}, 3, 1, {{".0", "log"}}},
    {"count_one_first_rotation", {{"", "log"}}, 3, 1, {{".0", "log"}}},
    {"count_two_shifts", {{"", "log"}, {".0", "old0"}, {".1", "old1"}, {".2", "old2"}}, 3, 2,
     {{".0", "log"}, {".1", "old0"}}},
    {"room_left", {{"", "log"}, {".0", "old0"}}, 3, 3, {{".0", "log"}, {".1", "old0"}}},
    {"below_size", {{"", "log"}, {".0", "old0"}}, 4, 1, {{"", "log"}, {".0", "old0"}}},
    {"count_off", {{"", "log"}, {".0", "old0"}}, 3, 0, {{"", "log"}, {".0", "old0"}}},
};

class LogRotate : public testing::TestWithParam<RotateCase> {};

TEST_P(LogRotate, KeepsAtMostCountOldLogs) {
  temp_folder folder;
  const std::string path = folder.file("trace.out");
  for (const auto& [suffix, content] : GetParam().before) write_file(path + suffix, content);

  // The current size is handed in by the caller, here read from the file just before.
  vopa::rotate_log(path, std::filesystem::file_size(path), GetParam().size, GetParam().count);

  files after;
  // Each name loses the log's path and keeps its suffix, so this relies on the folder holding
  // nothing but the log and its rotated files.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    after[entry.path().string().substr(path.size())] = read_file(entry.path().string());
  EXPECT_EQ(after, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRotate, testing::ValuesIn(rotate_cases),
                         log_test::case_name<RotateCase>);

}  // namespace
