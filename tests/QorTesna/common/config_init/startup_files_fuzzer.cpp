// The resource files of the start-up configuration, "configuration.ini" and
// "branch.txt", read from the same bytes into a fresh tree. Any bytes must
// load without an exception escaping, publish at most the one configured
// grid, and add only single members below "branch".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "json/json_path.h"
#include "settings/config_paths.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/scratch_folder.h"

namespace {

std::string g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  g_folder = qor::fuzz::scratch_folder();
  // Grids registered from the fuzz input stay out of the real settings.
  riro::set_config_dirs(g_folder + "/system", g_folder + "/user");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::atomic<unsigned> counter{0};
  const std::string path = g_folder + "/input";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  auto tree = qor_tesna::configuration_simple("fuzz_" + std::to_string(counter++));
  try {
    qor_tesna::configuration_init loader(tree);
    loader.read_conf(path);
    loader.read_branch(path);
  } catch (...) {
    __builtin_trap();  // both readers swallow what their file does to them
  }
  if (tree->get_size("grids") > 1) __builtin_trap();
  for (const auto& [key, value] : tree->get_map("branch"))
    if (!qorjson::is_plain_key(key)) __builtin_trap();
  if (tree->get_size("branch") != tree->get_map("branch").size()) __builtin_trap();

  tree->erase("");
  std::error_code ignored;
  std::filesystem::remove_all(g_folder + "/user", ignored);
  return 0;
}
