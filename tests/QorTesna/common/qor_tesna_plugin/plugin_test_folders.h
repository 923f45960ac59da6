#pragma once

// The three plug-in folders inside one temporary folder, in use for the
// length of a test.

#include <sys/stat.h>

#include <atomic>
#include <string>

#include "qor_tesna_plugin/plugin_folders.h"
#include "support/test_files.h"

namespace plugin_test {

class test_folders {
 public:
  test_folders() {
    for (const char* sub : {"instance", "cache", "res"}) ::mkdir(m_root.file(sub).c_str(), 0700);
    qor_tesna::set_plugin_folders({m_root.file("instance"), m_root.file("cache"), m_root.file("res")});
  }
  ~test_folders() { qor_tesna::set_plugin_folders({}); }
  test_folders(const test_folders&) = delete;
  test_folders& operator=(const test_folders&) = delete;

  std::string root(const std::string& name) const { return m_root.file(name); }
  std::string instance() const { return m_root.file("instance"); }
  std::string cache() const { return m_root.file("cache"); }
  std::string resource() const { return m_root.file("res"); }

 private:
  qor_test::temp_folder m_root;
};

// A plug-in name no other case of this process uses: the registry of
// unpacked plug-ins lives as long as the process.
inline std::string unique_name(const char* stem) {
  static std::atomic<int> next{0};
  return std::string(stem) + std::to_string(++next);
}

}  // namespace plugin_test
