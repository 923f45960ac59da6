// The files of a definition: its installed folder, its unpacked copy in the
// per-instance folder and its cached package.
#include <memory>
#include <set>

#include "base/exception.h"
#include "base/fmt.h"
#include "files/file_listing.h"
#include "files/whole_file.h"
#include "log/errlog.h"
#include "package/extraction.h"
#include "qor_tesna_plugin/installed_folder.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_extracted.h"
#include "qor_tesna_plugin/plugin_folders.h"
#include "qor_tesna_plugin/plugin_names.h"
#include "qor_tesna_plugin/plugins_lock.h"

namespace qor_tesna {
namespace {

void log(const std::string& text) { vopa::errlog("plugin").log(0, text); }

// Whether name and version may form a folder or file name.
bool full_name_safe(const plugin_def::values_map& values) {
  const auto name = values.find("name");
  const auto version = values.find("version");
  return name != values.end() && version != values.end() && plugin_name_valid(name->second) &&
         plugin_name_valid(version->second);
}

}  // namespace

// Asks the registry first and only then looks in the folder named after the full name below the
// resource folder. A library found there is registered, so the next call, or extract_plugin for
// the same full name, stops at the registry.
bool plugin_def::is_installed() {
  const std::string full = full_name();
  std::string folder;
  try {
    if (!plugin_extracted::library_file(full).empty()) return true;
    folder = get_loc_plugins_resource() + "/" + full;
    // Tested before the folder is opened: a name or version that holds "/" could make the path
    // lead out of the resource folder.
    if (!full_name_safe(values)) {
      log(vopa::format("not installed in %1%", folder));
      return false;
    }
    std::set<std::string> files;
    vopa::read_dir dir(folder);
    for (std::string entry = dir.next(); !entry.empty(); entry = dir.next()) {
      files.insert(folder + "/" + entry);
    }
    const std::string library = get_binary_file(files);
    if (!library.empty()) {
      std::string untrusted = untrusted_folder_path(folder);
      if (untrusted.empty()) untrusted = untrusted_file_path(library);
      if (untrusted.empty()) {
        // No files and no claim are handed over, so the entry deletes nothing when it goes and the
        // installed folder stays as it is.
        plugin_extracted::add_extracted(full, library, {}, {});
        return true;
      }
      log(vopa::format("%1% is not owned by root or us, or others may write it", untrusted));
    }
  } catch (const std::exception& e) {
    log(vopa::format("is_installed %1%: %2%", full, e.what()));
  }
  log(vopa::format("not installed in %1%", folder));
  return false;
}

bool plugin_def::extract_plugin(bool* save) {
  const std::string full = full_name();
  // Held across the unpacking, so one full name is unpacked once even when
  // two callers ask at the same time.
  vopa::rec_lock lock(plugins_lock());
  // library_file and add_extracted take plugins_lock() again on this thread, so the lock has to
  // stay recursive. A plug-in that is already registered needs neither unpacking nor a new cached
  // copy, hence save is turned off.
  if (!plugin_extracted::library_file(full).empty()) {
    status = avail_extracted;
    if (save) *save = false;
    return true;
  }
  std::set<std::string> files;
  std::unique_ptr<vopa::lock_directory> claimed;
  try {
    claimed = vopa::extract_lz_files_ex(get_loc_plugins_instance(), payload, &files);
  } catch (const vopa::exception& e) {
    log(vopa::format("cannot unpack %1%: %2%", full, e.what()));
    return false;
  }
  if (!claimed) return false;
  vopa::object<vopa::lock_directory> directory(claimed.release());
  // Set ahead of the search, so a package without a library file leaves the definition marked
  // invalid; finding one overwrites it. A failed unpacking returns earlier and leaves status as it
  // was.
  status = avail_invalid;
  const std::string library = get_binary_file(files);
  if (library.empty()) return false;
  status = avail_extracted;
  plugin_extracted::add_extracted(full, library, std::move(files), std::move(directory));
  return true;
}

bool plugin_def::save_plugin() {
  // The file name is made of name, version and platform.
  if (!invalid_plugin_name_key(values).empty()) return false;
  try {
    // Writes the whole package, header included, and not just the payload, so the cached copy can
    // be parsed and checked again like a download.
    vopa::put_file(get_plugin_path(get_loc_plugins(), "plugin"), content, 0600);
    return true;
  } catch (const std::exception& e) {
    log(vopa::format("cannot save %1%: %2%", full_name(), e.what()));
    return false;
  }
}

}  // namespace qor_tesna
