/*
 * Checks that get_loc_instance gives the executable's folder, without a trailing slash, until
 * set_loc_instance records another path, and gives it again once that record is cleared.
 */
#include "config_init/instance_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "files/standard_folders.h"

namespace {

TEST(InstanceFolder, TheExecutablesFolderUntilStartUpRecordsOne) {
  const std::string exe = vopa::get_exe_path();
  const std::string exe_folder = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(qor_tesna::get_loc_instance(), exe_folder);
  qor_tesna::set_loc_instance("/tmp/qortesna-1000/3");
  EXPECT_EQ(qor_tesna::get_loc_instance(), "/tmp/qortesna-1000/3");
  qor_tesna::set_loc_instance("");
  EXPECT_EQ(qor_tesna::get_loc_instance(), exe_folder);
}

}  // namespace
