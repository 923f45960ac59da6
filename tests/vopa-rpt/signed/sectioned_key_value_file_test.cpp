/*
 * Writes small section files into a temporary folder, loads them with vopa::kvs_load_file and
 * compares the whole nested map, so a stray section or entry fails a test just as a missing one
 * does. The two tests cover the line forms the loader accepts and what the caller's map holds
 * after a throw. The loader adds to the map it is given.
 */
#include "signed/sectioned_key_value_file.h"

#include <gtest/gtest.h>

#include <string>

#include "signed_support.h"

namespace {

using sections_map = std::map<std::string, std::map<std::string, std::string>>;
using signed_test::failure_of;

// Entries before the first header go under the empty name. The second [window] reopens the first,
// so 800 replaces 640. "[unfinished" has neither a closing bracket nor '=' and is skipped, which
// leaves x in window.
TEST(KvsLoadFile, GroupsEntriesUnderTheirHeaders) {
  qor_test::temp_folder folder;
  qor_test::write_file(folder.file("config.ini"),
                       "\xEF\xBB\xBF"
                       "top = 1\r\n"
                       "[window] tail\r\n"
                       "a comment without an equals sign\n"
                       "  width = 640 \n"
                       "title=Support = on\r"
                       "\t[ colors ]\n"
                       "\n"
                       "fg=black\n"
                       "[window]\n"
                       "width=800\n"
                       "[unfinished\n"
                       "x=1\n");
  sections_map sections;
  vopa::kvs_load_file(folder.file("config.ini"), sections);
  EXPECT_EQ(sections, (sections_map{
                          {"", {{"top", "1"}}},
                          {"window", {{"width", "800"}, {"title", "Support = on"}, {"x", "1"}}},
                          {" colors ", {{"fg", "black"}}},
                      }));
}

TEST(KvsLoadFile, FailuresKeepWhatWasStored) {
  qor_test::temp_folder folder;
  qor_test::write_file(folder.file("bad.ini"), "[a]\nk=v\n[b]\n = nameless\n");
  sections_map sections{{"old", {{"kept", "yes"}}}};
  EXPECT_EQ(failure_of([&] { vopa::kvs_load_file(folder.file("bad.ini"), sections); }),
            ":Error in 'parse_map_line'");
  // Section b is there, though empty, because its header was read before the bad line threw.
  EXPECT_EQ(sections, (sections_map{{"old", {{"kept", "yes"}}}, {"a", {{"k", "v"}}}, {"b", {}}}));

  const std::string missing = failure_of([&] { vopa::kvs_load_file(folder.file("missing.ini"), sections); });
  EXPECT_NE(missing.find("_mmap_open"), std::string::npos) << missing;

  qor_test::write_file(folder.file("empty.ini"), "");
  sections_map none;
  vopa::kvs_load_file(folder.file("empty.ini"), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
