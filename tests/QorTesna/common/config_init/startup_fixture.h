#pragma once

// A loader over a fresh tree, with settings storage in temporary folders.

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "conn/connection_def.h"
#include "settings/settings_support.h"
#include "support/test_files.h"

namespace startup_test {

using string_map = std::map<std::string, std::string>;

// A root no other test uses: every view shares the one process-wide document.
inline std::string fresh_root() {
  static std::atomic<int> counter{0};
  return "startup_test_" + std::to_string(counter++);
}

// Stores a grid's settings at one location.
inline void store_grid(riro::StorageLocation location, const std::string& name,
                       const string_map& settings) {
  vopa::connection_def grid(location);
  grid.grid_conf = name;
  for (const auto& [key, value] : settings) grid.set_grid_setting(key, value);
}

inline std::string stored_setting(riro::StorageLocation location, const std::string& name,
                                  const std::string& key) {
  vopa::connection_def grid(location);
  grid.grid_conf = name;
  return grid.get_grid_setting(key);
}

class startup_fixture {
 public:
  startup_fixture() : tree(qor_tesna::configuration_simple(fresh_root())), loader(tree) {}
  ~startup_fixture() { tree->erase(""); }

  // A file in the test's own folder with the given content; its path.
  std::string file(const std::string& name, const std::string& content) const {
    qor_test::write_file(files.file(name), content);
    return files.file(name);
  }

  // Empties both storage locations, for the next row of a table.
  void clear_storage() const {
    std::error_code ignored;
    std::filesystem::remove_all(storage.user(), ignored);
    std::filesystem::remove_all(storage.system(), ignored);
  }

  settings_test::temp_config_dirs storage;
  qor_test::temp_folder files;
  vopa::refc_obj<qor_tesna::configuration_i> tree;
  qor_tesna::configuration_init loader;
};

}  // namespace startup_test
