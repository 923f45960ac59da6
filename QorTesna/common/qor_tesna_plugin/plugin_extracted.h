#pragma once

#include <map>
#include <set>
#include <string>

#include "files/lock_directory.h"
#include "runtime/object.h"

namespace qor_tesna {

// One plug-in unpacked in this process (or installed, with no files and no
// folder): the registry keeps it until process exit, so an unpacked
// plug-in keeps its files for the whole run and loses them at exit.
class plugin_extracted {
 public:
  plugin_extracted(std::string library, std::set<std::string> files,
                   vopa::object<vopa::lock_directory> directory);
  // Deletes the files, then releases the folder's claim.
  virtual ~plugin_extracted();
  plugin_extracted(const plugin_extracted&) = delete;
  plugin_extracted& operator=(const plugin_extracted&) = delete;

  // Deletes the files one by one; the first that cannot be deleted stops
  // it, leaving it and the rest in files.
  void delete_files();

  // Unpacked files that belong to this entry and are deleted with it.
  std::set<std::string> files;
  // The plug-in library file.
  std::string library;
  // The claim on the folder the files lie in; empty for an installed one.
  vopa::object<vopa::lock_directory> directory;

  // The registered library of full_name, or "".
  static std::string library_file(const std::string& full_name);
  // Registers a new entry under full_name, releasing the one stored there.
  static void add_extracted(const std::string& full_name, const std::string& library,
                            std::set<std::string> files,
                            vopa::object<vopa::lock_directory> directory);

  // Full name -> entry; touched only under plugin_def::g_plugins_mtx.
  static std::map<std::string, vopa::object<plugin_extracted>> m_extracted_libs;
};

}  // namespace qor_tesna
