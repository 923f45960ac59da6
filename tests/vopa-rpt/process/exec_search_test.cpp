/*
 * Checks, without starting anything, which paths a program name and a PATH value expand to, and
 * after which errno values the search may go on to the next path.
 */
#include "process/exec_search.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct search_case {
  const char* program;
  const char* search_path;  // null: PATH not set
  std::vector<std::string> expected;
};

class exec_candidates_test : public testing::TestWithParam<search_case> {};

TEST_P(exec_candidates_test, lists_the_paths_execvp_would_try) {
  const search_case& c = GetParam();
  // Order and duplicates count: for ":/a:" the bare name is expected twice, before and after
  // /a/ls. An empty program name gives no candidates.
  EXPECT_EQ(vopa::exec_candidates(c.program, c.search_path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    table, exec_candidates_test,
    testing::Values(
        search_case{"ls", "/a:/b", {"/a/ls", "/b/ls"}},
        // Empty entries, also leading and trailing ones, are the current folder.
        search_case{"ls", "/a::/b", {"/a/ls", "ls", "/b/ls"}},
        search_case{"ls", ":/a:", {"ls", "/a/ls", "ls"}},
        search_case{"ls", "", {"ls"}},
        search_case{"ls", "/a/", {"/a/ls"}},
        search_case{"ls", nullptr, {"/bin/ls", "/usr/bin/ls"}},
        // A name with a slash is never searched for.
        search_case{"/bin/ls", "/a", {"/bin/ls"}},
        search_case{"sub/tool", "/a", {"sub/tool"}},
        search_case{"./tool", nullptr, {"./tool"}},
        search_case{"", "/a", {}}));

TEST(try_next_candidate, goes_on_only_where_the_program_is_not_found) {
  // EACCES on one path still lets a later one be tried. ENOEXEC or ETXTBSY means that a file was
  // found there, so the search ends.
  for (int error : {ENOENT, ENOTDIR, EACCES}) EXPECT_TRUE(vopa::try_next_candidate(error)) << error;
  for (int error : {ENOEXEC, E2BIG, ENOMEM, ETXTBSY}) EXPECT_FALSE(vopa::try_next_candidate(error)) << error;
}

}  // namespace
