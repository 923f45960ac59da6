/*
 * Checks where the plug-in folders (instance, cache and resource) come from and how the cache
 * folder is created. Defaults are worked out from HOME, XDG_CACHE_HOME and the program's own
 * folders, and set_plugin_folders() overrides them field by field. These settings are shared by
 * the whole process, so each test points the environment at temporary folders and puts back empty
 * settings at its end.
 */
#include "qor_tesna_plugin/plugin_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "config_init/instance_folder.h"
#include "config_init/resource_folder.h"
#include "support/env_scope.h"
#include "support/test_files.h"

namespace {

using qor_tesna::get_plugin_folders;
using qor_tesna::plugin_folders;
using qor_tesna::set_plugin_folders;
using qor_test::env_scope;

TEST(PluginFolders, DefaultsFollowTheEnvironmentAndTheProgramFolders) {
  qor_test::temp_folder home;
  env_scope h("HOME", home.path().c_str());
  struct row {
    const char* xdg;
    std::string cache;
  };
  // An absolute value has its trailing slash dropped before the suffix is added; an unset one
  // falls back to .cache under HOME.
  for (const row& r : {row{nullptr, home.path() + "/.cache/qortesna/plugins"},
                       row{"/xdg/cache/", "/xdg/cache/qortesna/plugins"},
                       // Relative values are not to be used.
                       row{"rel/cache", home.path() + "/.cache/qortesna/plugins"}}) {
    env_scope x("XDG_CACHE_HOME", r.xdg);
    EXPECT_EQ(plugin_folders::defaults().cache, r.cache) << (r.xdg ? r.xdg : "unset");
  }
  qor_test::temp_folder resources;
  qor_tesna::set_resource_base(resources.path());
  qor_tesna::set_loc_instance(home.file("7"));
  const plugin_folders d = plugin_folders::defaults();
  EXPECT_EQ(d.resource, resources.path() + "/plugins");
  EXPECT_EQ(d.instance, home.file("7"));
  // Cleared because the temporary folders vanish with this test, while the settings would stay for
  // later ones.
  qor_tesna::set_resource_base("");
  qor_tesna::set_loc_instance("");
}

TEST(PluginFolders, SetFieldsWinAndEmptyOnesKeepTheirDefaults) {
  qor_test::temp_folder home;
  env_scope h("HOME", home.path().c_str());
  env_scope x("XDG_CACHE_HOME", nullptr);
  // The fields are instance, cache and resource; the empty cache keeps its default, and "/i/"
  // loses its slash.
  set_plugin_folders({"/i/", "", "/r"});
  const plugin_folders in_use = get_plugin_folders();
  EXPECT_EQ(in_use.instance, "/i");
  EXPECT_EQ(in_use.cache, home.path() + "/.cache/qortesna/plugins");
  EXPECT_EQ(in_use.resource, "/r");
  EXPECT_EQ(qor_tesna::get_loc_plugins_instance(), "/i");
  EXPECT_EQ(qor_tesna::get_loc_plugins_resource(), "/r");
  set_plugin_folders({});
}

TEST(PluginFolders, CacheIsMadePrivate) {
  qor_test::temp_folder home;
  env_scope h("HOME", home.path().c_str());
  env_scope x("XDG_CACHE_HOME", nullptr);
  // With no umask bits, 0700 can only come from the code; a strict umask would hide a folder made
  // too open.
  qor_test::umask_scope open_mask(0);
  const std::string cache = qor_tesna::get_loc_plugins();
  EXPECT_EQ(cache, home.path() + "/.cache/qortesna/plugins");
  for (const std::string& made : {home.path() + "/.cache", home.path() + "/.cache/qortesna", cache})
    EXPECT_EQ(qor_test::mode_of(made), 0700u) << made;

  // A folder left open by an earlier run is closed.
  ::chmod(cache.c_str(), 0755);
  // Called only for its effect on the mode of the existing folder.
  qor_tesna::get_loc_plugins();
  EXPECT_EQ(qor_test::mode_of(cache), 0700u);
}

TEST(PluginFolders, CachePathIsGivenEvenWhenItCannotBeMade) {
  qor_test::temp_folder root;
  // A regular file stands where the cache's parent folder should be, so creating the cache must
  // fail.
  qor_test::write_file(root.file("file"), "in the way");
  set_plugin_folders({"/i", root.file("file") + "/cache", "/r"});
  EXPECT_EQ(qor_tesna::get_loc_plugins(), root.file("file") + "/cache");
  set_plugin_folders({});
}

}  // namespace
