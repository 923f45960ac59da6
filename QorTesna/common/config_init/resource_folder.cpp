#include "config_init/resource_folder.h"

#include <stdlib.h>

#include <memory>
#include <mutex>

#include "base/exception.h"
#include "files/standard_folders.h"

#ifndef QOR_TESNA_INSTALL_PREFIX
#error "QOR_TESNA_INSTALL_PREFIX must name the install prefix"
#endif
#ifndef QOR_TESNA_BUILD_RESOURCES
#error "QOR_TESNA_BUILD_RESOURCES must name the build tree's resource folder"
#endif

namespace qor_tesna {

namespace {

std::string with_slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The canonical form of path when it exists, else path itself: the
// executable's path is canonical, so a prefix reached through a symbolic
// link must be too.
std::string canonical_or_same(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : path;
}

std::mutex g_base_mutex;
std::string g_base_override;

}  // namespace

bool path_lies_under(const std::string& path, const std::string& folder) {
  const std::string prefix = with_slash(folder);
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool is_installed_program() {
  std::string exe;
  try {
    exe = vopa::get_exe_path();
  } catch (const vopa::exception&) {
    return false;  // a program that cannot place itself is not the installed one
  }
  return path_lies_under(exe, canonical_or_same(QOR_TESNA_INSTALL_PREFIX));
}

std::string resource_base() {
  {
    std::lock_guard<std::mutex> lock(g_base_mutex);
    if (!g_base_override.empty()) return g_base_override;
  }
  if (is_installed_program()) return with_slash(QOR_TESNA_INSTALL_PREFIX) + "share/qortesna/";
  return with_slash(QOR_TESNA_BUILD_RESOURCES);
}

std::string resource_folder(const std::string& name) { return with_slash(resource_base() + name); }

void set_resource_base(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_base_mutex);
  g_base_override = folder.empty() ? std::string() : with_slash(folder);
}

}  // namespace qor_tesna
