// A plug-in's file pack unpacked into its folder: whatever the pack holds,
// a malformed one writes nothing, and nothing is ever written outside the
// pack's folder, not even through a link that lies in the way (the first
// entry's first component is made a link to a folder outside before the
// unpacking). An unpacked pack leaves each of its files as a regular file
// holding the last data given for its name, and the list of files is
// exactly the pack's names; the library picked among them is one of them
// and, when named, ends in that name.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/exception.h"
#include "files/whole_file.h"
#include "package/extraction.h"
#include "package/minitar_reader.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/refc_obj.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/scratch_folder.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The folder packs are unpacked into, and one outside it.
const std::string& instance_folder() {
  static const std::string folder = qor::fuzz::scratch_folder() + "/instance";
  return folder;
}
const std::string& outside_folder() {
  static const std::string folder = qor::fuzz::scratch_folder() + "/outside";
  return folder;
}

bool is_empty_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && std::filesystem::is_empty(path, error);
}

void check_library(const std::set<std::string>& files, const std::string& lib) {
  qor_tesna::plugin_def::values_map values{{"name", "fuzz"}, {"version", "1"}};
  if (!lib.empty()) values["lib"] = lib;
  const vopa::refc_obj<qor_tesna::plugin_def> def(new qor_tesna::plugin_def(values));
  const std::string library = def->get_binary_file(files);
  if (library.empty()) return;
  require(files.contains(library));
  if (!lib.empty()) require(library == lib || library.ends_with("/" + lib));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::remove_all(instance_folder());
  std::filesystem::create_directories(instance_folder());
  std::filesystem::create_directories(outside_folder());
  const std::string archive(reinterpret_cast<const char*>(data), size);

  vopa::minitar_archive pack;
  bool readable = true;
  try {
    pack = vopa::read_minitar(archive);
  } catch (const vopa::exception&) {
    readable = false;
  }
  const std::string target = instance_folder() + "/" + (readable ? std::string(pack.root) : "");
  if (readable && !pack.entries.empty()) {
    const std::string_view name = pack.entries.front().name;
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(outside_folder(),
                                              target + "/" + std::string(name.substr(0, name.find('/'))));
  }

  std::set<std::string> files;
  bool unpacked = false;
  try {
    unpacked = vopa::extract_tar_files(instance_folder(), archive, &files, nullptr, "") == vopa::extract_done;
  } catch (const vopa::exception&) {
  }
  require(is_empty_folder(outside_folder()));
  if (!readable) {
    require(!unpacked && is_empty_folder(instance_folder()));
    return 0;
  }
  if (!unpacked) return 0;

  std::map<std::string, std::string> last;
  for (const vopa::minitar_entry& entry : pack.entries)
    last[target + "/" + std::string(entry.name)] = std::string(entry.data);
  require(files.size() == last.size());
  for (const auto& [path, content] : last) {
    require(files.contains(path));
    struct stat st;
    require(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    std::string found;
    vopa::get_file(found, path);
    require(found == content);
  }

  check_library(files, "");
  // The library named as each of the first entries.
  for (std::size_t i = 0; i < pack.entries.size() && i < 8; ++i) {
    const std::string_view name = pack.entries[i].name;
    check_library(files, std::string(name.substr(name.rfind('/') + 1)));
  }
  return 0;
}
