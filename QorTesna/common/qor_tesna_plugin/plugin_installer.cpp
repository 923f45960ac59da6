/*
 * Unpacks a folder of plug-in packages and keeps an index of the results. install_plugin_packages
 * reads the existing "plugins.map", passes each package to install_one, which checks, unpacks,
 * copies and records it in the index in memory, and writes the index back once at the end. Errors
 * with a single package are logged and the loop moves on, so the index gains only packages that
 * got through every step.
 */
#include "qor_tesna_plugin/plugin_installer.h"

#include <exception>
#include <memory>
#include <vector>

#include "files/file_listing.h"
#include "files/lock_directory.h"
#include "files/whole_file.h"
#include "log/fmt_dbg.h"
#include "package/extraction.h"
#include "qor_tesna_plugin/plugin_signature.h"
#include "qor_tesna_plugin/plugins_map.h"

namespace qor_tesna {

namespace {

std::string with_slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// "/a/b.plugin" gives "b.plugin"; a path without a slash is returned whole.
std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

plugins_index read_index(const std::string& path, vopa::fmt_dbg& log) {
  try {
    std::string bytes;
    vopa::get_file(bytes, path);
    return decode_plugins_index(std::move(bytes));
  } catch (const std::exception& e) {
    log.fmt_verbose("no index read: %1%", e.what());  // missing or unreadable: start empty
    return {};
  }
}

// Unpacks one package into destination and records it; false when it is
// left out.
bool install_one(const std::string& path, const std::string& source, const std::string& destination,
                 const vopa::trusted_keys& keys, plugins_index& index, vopa::fmt_dbg& log) {
  log.fmt_verbose("checking %1%", path);
  std::string error_text;
  std::optional<plugin_package> package = prepare_plugin_package(path, true, "", error_text, keys);
  if (!package) {
    log.fmt_verbose("error %1%", error_text);
    return false;
  }
  log.fmt_verbose("... extracting");
  vopa::lock_directory* claimed = nullptr;
  std::unique_ptr<vopa::lock_directory> claim;
  int result = vopa::extract_done;
  try {
    // Cuts off the "/" that with_slash put at the end; destination is never empty here, so size()
    // - 1 cannot wrap.
    result = vopa::extract_lz_files(destination.substr(0, destination.size() - 1), package->payload,
                                    nullptr, &claimed, "");
  } catch (...) {
    // The claim arrives through a raw pointer that may be set before the throw, so it is taken
    // over on this way out too; otherwise it would leak.
    claim.reset(claimed);
    throw;
  }
  claim.reset(claimed);
  if (result != vopa::extract_done || !claim) {
    log.fmt_verbose("... not unpacked (%1%)", result);
    return false;
  }
  log.fmt_verbose("... done");
  package->values["path"] = claim->directory();
  // Both folders end in "/" by now, so "/x" and "/x/" given by the caller compare equal and the
  // package is not written over itself.
  if (source != destination) {
    log.fmt_verbose("... copy");
    // The bytes that were checked, not the file again.
    vopa::put_file(destination + file_name_of(path), package->content);
  }
  // Comes last, so a copy that throws leaves the index unchanged for this package. An entry of the
  // same full name is replaced, and the new one includes the "path" set above.
  index[plugin_package_full_name(package->values)] = package->values;
  return true;
}

}  // namespace

void install_plugin_packages(std::string source, std::string destination,
                             const vopa::trusted_keys& keys) {
  vopa::fmt_dbg log("extract_plugins");
  // Has to precede with_slash, which turns an empty string into "/" and would hide that no
  // destination was given.
  if (destination.empty()) destination = source;
  source = with_slash(source);
  destination = with_slash(destination);

  std::vector<std::string> packages;
  vopa::find_files(packages, source + "*.plugin");
  log.fmt_verbose("got %1% plugins", packages.size());

  plugins_index index = read_index(destination + "plugins.map", log);
  for (const std::string& path : packages) {
    try {
      install_one(path, source, destination, keys, index, log);
    } catch (const std::exception& e) {
      log.fmt_verbose("error %1%", e.what());
    }
  }
  if (index.empty()) return;
  // The count covers the whole index, including entries kept from earlier runs.
  log.fmt_verbose("extracted %1% plugins", index.size());
  try {
    vopa::put_file(destination + "plugins.map", encode_plugins_index(index));
  } catch (const std::exception& e) {
    log.fmt_verbose("index not written: %1%", e.what());
  }
}

}  // namespace qor_tesna
