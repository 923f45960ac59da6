/*
 * Checks how paths are matched against folders and how resource_folder builds on the resource
 * base. The base is shared by the whole program, so the test that moves it must put the built-in
 * one back.
 */
#include "config_init/resource_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_init/instant_app.h"

namespace {

TEST(ResourceFolder, PathsLieUnderAFolderByWholeComponents) {
  struct row {
    const char* path;
    const char* folder;
    bool expected;
  };
  // Comparing the beginning of the text is not enough: "/usr/localx" starts with "/usr/local" but
  // is another folder. A folder does not lie under itself.
  const std::vector<row> rows = {
      {"/usr/local/bin/qortesna", "/usr/local", true},
      {"/usr/local/bin/qortesna", "/usr/local/", true},
      {"/usr/localx/bin/qortesna", "/usr/local", false},
      {"/usr/local", "/usr/local", false},
      {"/opt/q/bin/qortesna", "/", true},
      {"/work/build/qortesna", "/usr", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(qor_tesna::path_lies_under(r.path, r.folder), r.expected) << r.path << " in " << r.folder;
}

TEST(ResourceFolder, TheBuildTreeCopyReadsTheBuildTreeResources) {
  // This test program runs from the build tree, never from the install prefix.
  EXPECT_FALSE(qor_tesna::is_installed_program());
  EXPECT_TRUE(vopa::instant_app);
  const std::string base = qor_tesna::resource_base();
  EXPECT_EQ(base, std::string(QOR_TESTS_BINARY_DIR) + "/resources/");
  EXPECT_EQ(qor_tesna::resource_folder("conf"), base + "conf/");
}

TEST(ResourceFolder, TestsMoveTheResourcesElsewhere) {
  const std::string built_in = qor_tesna::resource_base();
  // Given without a trailing slash here and with one below; both must yield exactly one before the
  // folder's name.
  qor_tesna::set_resource_base("/tmp/fixture");
  EXPECT_EQ(qor_tesna::resource_folder("conf_static"), "/tmp/fixture/conf_static/");
  qor_tesna::set_resource_base("/tmp/other/");
  EXPECT_EQ(qor_tesna::resource_folder("conf"), "/tmp/other/conf/");
  qor_tesna::set_resource_base("");
  EXPECT_EQ(qor_tesna::resource_base(), built_in);
}

}  // namespace
