/*
 * Decides which folders plug-in files are read from and written to. set_plugin_folders stores
 * overrides under a mutex, and get_plugin_folders fills each empty field with a default looked up
 * at that moment, so a later change of XDG_CACHE_HOME takes effect while no cache folder is set.
 * The get_loc functions each hand out one field; the one for the cache also creates the folder.
 */
#include "qor_tesna_plugin/plugin_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/exception.h"
#include "config_init/instance_folder.h"
#include "config_init/resource_folder.h"
#include "files/standard_folders.h"

namespace qor_tesna {
namespace {

std::mutex g_folders_mutex;
plugin_folders g_folders;

// Stops at one character, so "/" stays "/", while "/a//" becomes "/a".
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// ${XDG_CACHE_HOME:-~/.cache}; a relative XDG_CACHE_HOME is ignored, as
// the XDG rules ask.
std::string user_cache_base() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return without_trailing_slash(xdg);
  try {
    return without_trailing_slash(vopa::user_dir()) + "/.cache";
  } catch (const vopa::exception&) {
    // No home folder means no default cache: defaults() then leaves the field empty instead of
    // building "/qortesna/plugins" at the root.
    return "";
  }
}

// Makes every missing folder of path below an existing one with mode 0700,
// and the last one 0700 when it is ours, so other users cannot read or
// plant cached packages. Failures are left to the users of the folder.
void make_private_folder(const std::string& path) {
  // Starts at index 1 to step over the leading "/". For "/a/b/c" the prefixes are "/a", "/a/b"
  // and, once no slash is left, the whole path.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the last place is not a directory here and
  // its target keeps its mode. The 07777 mask also catches set-id and sticky bits.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0700) {
    ::chmod(path.c_str(), 0700);
  }
}

}  // namespace

plugin_folders plugin_folders::defaults() {
  plugin_folders d;
  d.instance = without_trailing_slash(get_loc_instance());
  const std::string cache = user_cache_base();
  d.cache = cache.empty() ? std::string() : cache + "/qortesna/plugins";
  d.resource = without_trailing_slash(resource_folder("plugins"));
  return d;
}

plugin_folders get_plugin_folders() {
  plugin_folders set;
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    set = g_folders;
  }
  // Works on the copy, so the default lookups run without the mutex, and not at all when the three
  // fields are set.
  if (!set.instance.empty() && !set.cache.empty() && !set.resource.empty()) return set;
  const plugin_folders d = plugin_folders::defaults();
  if (set.instance.empty()) set.instance = d.instance;
  if (set.cache.empty()) set.cache = d.cache;
  if (set.resource.empty()) set.resource = d.resource;
  return set;
}

void set_plugin_folders(const plugin_folders& folders) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_folders.instance = without_trailing_slash(folders.instance);
  g_folders.cache = without_trailing_slash(folders.cache);
  g_folders.resource = without_trailing_slash(folders.resource);
}

std::string get_loc_plugins() {
  const std::string folder = get_plugin_folders().cache;
  // An empty or relative path is returned without creating anything.
  if (!folder.empty() && folder[0] == '/') make_private_folder(folder);
  return folder;
}

std::string get_loc_plugins_resource() { return get_plugin_folders().resource; }

std::string get_loc_plugins_instance() { return get_plugin_folders().instance; }

}  // namespace qor_tesna
