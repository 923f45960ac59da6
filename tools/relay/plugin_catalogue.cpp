/*
 * Builds the list of plug-in packages from a folder and maps tickets back to file names. Nothing
 * read from the folder is cached: file_entries() scans and reads it at each call, and entries()
 * then adds the entries without a file and lays the overrides over both. The mutex covers only
 * m_added and m_overrides, and the folder is read before it is taken, so file reads do not hold up
 * other callers.
 */
#include "tools/relay/plugin_catalogue.h"

#include <mbedtls/sha256.h>

#include <algorithm>

#include "tools/relay/folder_files.h"
#include "tools/relay/package_header.h"

namespace standin {
namespace {

bool is_package_name(const std::string& name) {
  constexpr std::string_view suffix = ".plugin";
  // The strict comparison leaves out a file called just ".plugin".
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

plugin_catalogue::plugin_catalogue(std::string folder) : m_folder(std::move(folder)) {}

std::string plugin_catalogue::ticket_of(const std::string& file_name) {
  unsigned char digest[32];
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(file_name.data()), file_name.size(),
                     digest, 0);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  // Half of the 32-byte digest is used, high four bits first: a byte 0xa7 becomes "a7", and 16
  // bytes give 32 digits.
  for (std::size_t i = 0; i < 16; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::vector<std::pair<std::string, plugin_catalogue::entry>> plugin_catalogue::file_entries() const {
  std::vector<std::pair<std::string, entry>> found;
  for (const folder_file& file : servable_files(m_folder)) {
    if (!is_package_name(file.name)) continue;
    const std::optional<std::string> bytes = read_servable_file(m_folder, file.name);
    if (!bytes) continue;
    // The size and ticket are set after the header is read, so they replace fields of the same
    // name in the package.
    std::optional<entry> header = read_package_header(*bytes);
    if (!header) continue;
    (*header)["size"] = std::to_string(bytes->size());
    (*header)["download_ticket"] = ticket_of(file.name);
    found.emplace_back(file.name, std::move(*header));
  }
  return found;
}

std::vector<plugin_catalogue::entry> plugin_catalogue::entries() const {
  std::vector<std::pair<std::string, entry>> named = file_entries();
  std::lock_guard<std::mutex> hold(m_mutex);
  for (const std::string& name : m_added) named.emplace_back(name, entry{{"download_ticket", ticket_of(name)}});
  std::vector<entry> list;
  for (auto& [name, fields] : named) {
    if (const auto found = m_overrides.find(name); found != m_overrides.end())
      for (const auto& [key, value] : found->second) {
        if (value)
          fields[key] = *value;
        else
          fields.erase(key);
      }
    list.push_back(std::move(fields));
  }
  return list;
}

std::optional<std::string> plugin_catalogue::file_of_ticket(const std::string& ticket) const {
  // A ticket cannot be turned back into a name, so the package names are hashed and compared.
  // Headers are not read here: a package that entries() leaves out still resolves.
  for (const folder_file& file : servable_files(m_folder))
    if (is_package_name(file.name) && ticket_of(file.name) == ticket) return file.name;
  return std::nullopt;
}

bool plugin_catalogue::set_field(const std::string& name, const std::string& key,
                                 std::optional<std::string> value) {
  const std::vector<std::pair<std::string, entry>> files = file_entries();
  const bool is_file = std::any_of(files.begin(), files.end(),
                                   [&](const auto& each) { return each.first == name; });
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!is_file && std::find(m_added.begin(), m_added.end(), name) == m_added.end()) return false;
  // The override is kept by name and outlives the file: if the file goes and comes back, it
  // applies again.
  m_overrides[name][key] = std::move(value);
  return true;
}

bool plugin_catalogue::add_entry(const std::string& name) {
  const std::vector<std::pair<std::string, entry>> files = file_entries();
  if (std::any_of(files.begin(), files.end(), [&](const auto& each) { return each.first == name; }))
    return false;
  std::lock_guard<std::mutex> hold(m_mutex);
  if (std::find(m_added.begin(), m_added.end(), name) != m_added.end()) return false;
  m_added.push_back(name);
  return true;
}

}  // namespace standin
