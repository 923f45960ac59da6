/*
 * Loads a plug-in library and looks up its entry point; the path passes through logged() so that
 * the log names it before the load starts.
 */
#include "qor_tesna_plugin_v4_impl/plugin_lib.h"

#include "base/fmt.h"
#include "log/errlog.h"
#include "os/get_proc.h"

namespace qor_tesna::plugin_v4 {

namespace {

const std::string& logged(const std::string& path) {
  vopa::errlog("plugin_lib").log(0, vopa::format("loading %1%", path));
  return path;
}

}  // namespace

plugin_lib::plugin_lib(const std::string& path) : lib(logged(path), true) {
  riro::get_proc(entry, lib, load_plugin_v4_name);
}

}  // namespace qor_tesna::plugin_v4
