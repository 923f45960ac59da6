/*
 * Keeps the process-wide table from a plug-in's full name to its library file, and cleans up
 * unpacked files when an entry ends. add_extracted fills the table and library_file reads it, both
 * under plugins_lock(). Entries are reference-counted, so the clean-up in the destructor runs when
 * the last holder lets go, files first and the folder's claim after them.
 */
#include "qor_tesna_plugin/plugin_extracted.h"

#include <utility>

#include "base/exception.h"
#include "files/file_operations.h"
#include "log/errlog.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugins_lock.h"

namespace qor_tesna {

std::map<std::string, vopa::object<plugin_extracted>> plugin_extracted::m_extracted_libs;

plugin_extracted::plugin_extracted(std::string library_path, std::set<std::string> file_paths,
                                   vopa::object<vopa::lock_directory> claimed)
    : files(std::move(file_paths)), library(std::move(library_path)), directory(std::move(claimed)) {}

plugin_extracted::~plugin_extracted() {
  delete_files();
  // Releases the claim; the folder goes when it is empty and the claim made it.
  directory.reset();
}

void plugin_extracted::delete_files() {
  while (!files.empty()) {
    const std::string path = *files.begin();
    try {
      vopa::delete_file(path);
    } catch (const vopa::exception& first) {
      try {
        vopa::delete_locked_file(path);
      } catch (const vopa::exception&) {
        vopa::errlog("plugin").log(0, std::string("cannot delete ") + path + ": " + first.what());
        // Going on is not possible here: the loop takes the first path each time and would meet
        // the same file for ever.
        return;
      }
    }
    files.erase(files.begin());
  }
}

std::string plugin_extracted::library_file(const std::string& full_name) {
  vopa::rec_lock lock(plugins_lock());
  const auto it = m_extracted_libs.find(full_name);
  return it == m_extracted_libs.end() ? std::string() : it->second->library;
}

void plugin_extracted::add_extracted(const std::string& full_name, const std::string& library_path,
                                     std::set<std::string> file_paths,
                                     vopa::object<vopa::lock_directory> claimed) {
  vopa::object<plugin_extracted> entry(
      new plugin_extracted(library_path, std::move(file_paths), std::move(claimed)));
  vopa::object<plugin_extracted> replaced;
  {
    vopa::rec_lock lock(plugins_lock());
    vopa::object<plugin_extracted>& slot = m_extracted_libs[full_name];
    // Moved out before the slot is filled, because assigning over the old entry could run its
    // destructor, and so its file deletions, inside this block. For a new name the slot is empty
    // and nothing is replaced.
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  // The replaced entry, when this was its last holder, deletes its files
  // here, outside the lock.
}

}  // namespace qor_tesna
