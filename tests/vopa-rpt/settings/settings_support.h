#pragma once

// The settings store pointed at temporary folders, for the tests of the
// store and of its callers.

#include <string>

#include "settings/config_paths.h"
#include "support/test_files.h"

namespace settings_test {

// While it lives, the system location keeps its files in the folder
// "system" and the user location in the folder "user" of a fresh temporary
// folder, so no test touches /etc/kestrovan/ (tests may run as root) or the
// real home folder. Neither folder exists until a write makes it.
class temp_config_dirs {
 public:
  temp_config_dirs() : m_system(m_root.path() + "/system/"), m_user(m_root.path() + "/user/") {
    riro::set_config_dirs(m_system, m_user);
  }
  ~temp_config_dirs() { riro::set_config_dirs("", ""); }
  temp_config_dirs(const temp_config_dirs&) = delete;
  temp_config_dirs& operator=(const temp_config_dirs&) = delete;

  // The locations' folders, each ending in '/'.
  const std::string& system() const { return m_system; }
  const std::string& user() const { return m_user; }
  // A path inside the temporary folder, beside the two.
  std::string beside(const std::string& name) const { return m_root.file(name); }

 private:
  qor_test::temp_folder m_root;
  std::string m_system;
  std::string m_user;
};

}  // namespace settings_test
