#include "plugin_host/plugin_lib.h"

#include <sys/statvfs.h>

#include "base/fmt.h"
#include "log/errlog.h"
#include "os/get_proc.h"

namespace qor_tesna::plugin_v4 {

namespace {

const std::string& logged(const std::string& path) {
  vopa::errlog("plugin_lib").log(0, vopa::format("loading %1%", path));
  return path;
}

// The loader says only "failed to map segment" when the folder lies on a
// file system mounted noexec (a per-instance folder below such a /tmp);
// say so plainly.
void hint_noexec(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) == 0) return;
  vopa::errlog("plugin_lib").log(
      0, vopa::format("%1% lies on a file system mounted noexec: no library can be loaded from it", folder));
}

}  // namespace

plugin_lib::plugin_lib(const std::string& path) try : lib(logged(path), true) {
  riro::get_proc(entry, lib, load_plugin_v4_name);
} catch (...) {
  hint_noexec(path);
}

}  // namespace qor_tesna::plugin_v4
