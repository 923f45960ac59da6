/*
 * Keeps one process-wide folder path behind a mutex and hands out copies of it. While none is
 * recorded, each call works out the executable's folder afresh.
 */
#include "config_init/instance_folder.h"

#include <mutex>

#include "base/exception.h"
#include "files/standard_folders.h"

namespace qor_tesna {
namespace {

std::mutex g_instance_mutex;
std::string g_instance_folder;

// The executable's folder, the working folder before one is claimed.
std::string executable_folder() {
  std::string exe;
  try {
    exe = vopa::get_exe_path();
  } catch (const vopa::exception&) {
    return "";
  }
  const std::size_t slash = exe.rfind('/');
  // Cuts before the last slash, so "/opt/q/bin/app" gives "/opt/q/bin" with no trailing slash.
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

std::string get_loc_instance() {
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (!g_instance_folder.empty()) return g_instance_folder;
  }
  return executable_folder();
}

void set_loc_instance(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance_folder = folder;
}

}  // namespace qor_tesna
