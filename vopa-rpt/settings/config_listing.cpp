#include "settings/config_listing.h"

#include "base/exception.h"
#include "base/url_encoding.h"
#include "files/file_listing.h"
#include "files/file_queries.h"
#include "files/whole_file.h"
#include "settings/config_paths.h"

namespace riro {

namespace {

// Stored names never hold a '.' (it is percent-encoded), so a name with one
// is something else: above all "<name>.<pid>.<n>.tmp", the new file of a
// write that was interrupted before it replaced the old one.
bool stored_name(const std::string& name) { return name.find('.') == std::string::npos; }

}  // namespace

void list_config_keys_ex(StorageLocation location, const std::string& key,
                         std::vector<std::string>& names) {
  const std::string folder = get_config_dir_ex(location, key);
  if (folder.empty()) return;
  try {
    vopa::read_dir entries(folder);
    for (std::string name = entries.next(); !name.empty(); name = entries.next())
      if (vopa::is_directory(folder + "/" + name)) names.push_back(urldecode(name));
  } catch (const vopa::exception&) {
    // The listing ends at the first entry that cannot be looked at.
  }
}

void list_config_values_ex(StorageLocation location, const std::string& key,
                           std::map<std::string, std::string>& values) {
  const std::string folder = get_config_dir_ex(location, key);
  if (folder.empty()) return;
  try {
    vopa::read_dir entries(folder);
    for (std::string name = entries.next(); !name.empty(); name = entries.next()) {
      const std::string path = folder + "/" + name;
      if (vopa::is_directory(path) || !stored_name(name)) continue;
      std::string content;
      try {
        vopa::get_file(content, path);
      } catch (const vopa::exception&) {
        continue;
      }
      values[urldecode(name)] = std::move(content);
    }
  } catch (const vopa::exception&) {
    // The listing ends at the first entry that cannot be looked at.
  }
}

}  // namespace riro
