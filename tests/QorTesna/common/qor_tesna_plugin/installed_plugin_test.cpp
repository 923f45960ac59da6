/*
 * Checks when a plug-in counts as installed, using real folders, modes and links below a temporary
 * resource folder. A lookup builds the folder from the plug-in's full name, needs a library
 * inside, and refuses when the resource folder, the plug-in folder or the library can be written
 * by others. A success is remembered across plugin_def objects for the whole process, so the tests
 * use unique names to keep one from answering for another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin_test_folders.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_extracted.h"
#include "tls/log_capture.h"

namespace {

using qor_tesna::plugin_def;
using qor_tesna::plugin_extracted;

class InstalledPlugin : public testing::Test {
 protected:
  // The plug-in's folder below the resource folder, with the given files.
  std::string install(const std::string& full, const std::vector<std::string>& files) {
    // The modes are set explicitly after the folder is made, since mkdir's mode is cut by the
    // umask. The resource folder is put back to 0755 each time, as an earlier row may have opened
    // it.
    const std::string folder = m_folders.resource() + "/" + full;
    ::mkdir(folder.c_str(), 0755);
    for (const std::string& f : files) qor_test::write_file(folder + "/" + f, "code");
    ::chmod(m_folders.resource().c_str(), 0755);
    return folder;
  }
  plugin_def def() { return plugin_def(plugin_def::values_map{{"name", m_name}, {"version", "2"}, {"platform", "linux"}}); }

  plugin_test::test_folders m_folders;
  std::string m_name = plugin_test::unique_name("installed");
  log_capture m_log;
};

TEST_F(InstalledPlugin, FoundAndRegisteredWithoutFiles) {
  plugin_def d = def();
  const std::string folder = install(d.full_name(), {"readme", "libinstalled.so"});
  EXPECT_TRUE(d.is_installed());
  EXPECT_EQ(plugin_extracted::library_file(d.full_name()), folder + "/libinstalled.so");
  // Known from the registry now, also when the folder goes.
  ::unlink((folder + "/libinstalled.so").c_str());
  // A new object with the same name still finds the plug-in although the library is gone, so the
  // knowledge does not live in the object.
  EXPECT_TRUE(def().is_installed());
}

TEST_F(InstalledPlugin, NotInstalled) {
  struct row {
    const char* name;
    std::vector<std::string> files;
    mode_t folder_mode;
    mode_t library_mode;
    mode_t resource_mode;
  };
  // Each row departs in one respect from the accepted 0755, 0644 and 0755. In the first,
  // "lib.so.txt" contains .so but does not end in it.
  const std::vector<row> rows = {
      {"no library", {"readme", "lib.so.txt"}, 0755, 0644, 0755},
      {"folder writable by all", {"lib.so"}, 0777, 0644, 0755},
      {"folder writable by the group", {"lib.so"}, 0775, 0644, 0755},
      {"library writable by all", {"lib.so"}, 0755, 0666, 0755},
      {"resource folder writable by all", {"lib.so"}, 0755, 0644, 0777},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const plugin_def d(plugin_def::values_map{{"name", plugin_test::unique_name("not")}, {"version", "1"}});
    const std::string folder = install(d.full_name(), r.files);
    ::chmod(folder.c_str(), r.folder_mode);
    ::chmod((folder + "/lib.so").c_str(), r.library_mode);
    ::chmod(m_folders.resource().c_str(), r.resource_mode);
    EXPECT_FALSE(plugin_def(d.values).is_installed());
    EXPECT_EQ(plugin_extracted::library_file(d.full_name()), "");
    // Two lookups were made, yet one line is expected, so a refusal is logged only once for the
    // pair.
    EXPECT_EQ(m_log.ending("not installed in " + folder).size(), 1u);
  }
  ::chmod(m_folders.resource().c_str(), 0755);
  EXPECT_FALSE(def().is_installed());
  EXPECT_EQ(m_log.ending("not installed in " + m_folders.resource() + "/" + def().full_name()).size(), 1u);
}

TEST_F(InstalledPlugin, ALinkedFolderIsJudgedByItsTarget) {
  plugin_def d = def();
  const std::string elsewhere = m_folders.root("elsewhere");
  ::mkdir(elsewhere.c_str(), 0755);
  qor_test::write_file(elsewhere + "/lib.so", "code");
  ::symlink(elsewhere.c_str(), (m_folders.resource() + "/" + d.full_name()).c_str());
  ::chmod(elsewhere.c_str(), 0777);
  EXPECT_FALSE(d.is_installed());
  ::chmod(elsewhere.c_str(), 0755);
  // The same object that was refused now succeeds: a refusal is not remembered, only a success is.
  EXPECT_TRUE(d.is_installed());
}

// Names that would reach outside the plug-in folders are never joined to
// them: a plug-in laid out where such a name leads is not found, and no
// package is saved where such a platform leads.
TEST_F(InstalledPlugin, UnsafeNamesNeverReachACanary) {
  const std::string canary_folder = m_folders.resource() + "/other";
  ::mkdir(canary_folder.c_str(), 0755);
  // This is the full name that "other/canary" with version 1 produces, so a lookup that simply
  // joined the name would find a valid library here.
  install("other/canary_1", {"lib.so"});
  const std::string canary = m_folders.root("canary.plugin");
  qor_test::write_file(canary, "canary");
  struct row {
    const char* key;
    std::string value;
  };
  // The explicit length keeps the zero byte and the x after it; as a C string the version would
  // pass for a plain "1".
  const std::vector<row> rows = {
      {"name", "other/canary"},    {"name", ".."}, {"name", ""},
      {"name", std::string(65, 'n')}, {"version", std::string("1\0x", 3)},
      {"platform", "/../../canary"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + "=" + r.value);
    plugin_def d(plugin_def::values_map{{"name", "other/canary"}, {"version", "1"}, {"platform", "linux"}});
    // Rows about the version or platform get an ordinary name, so that the name does not cause the
    // refusal in their place.
    if (std::string(r.key) != "name") d.values["name"] = plugin_test::unique_name("safe");
    d.values[r.key] = r.value;
    d.content = "not the canary";
    EXPECT_FALSE(d.is_installed());
    EXPECT_FALSE(d.save_plugin());
    EXPECT_EQ(plugin_extracted::library_file(d.full_name()), "");
  }
  // The packages carried other content, so a save that had followed the platform's path would show
  // as a changed text.
  EXPECT_EQ(qor_test::read_file(canary), "canary");
}

}  // namespace
