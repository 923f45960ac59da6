#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// The plug-in catalogue that the relay hands out (control call 29) and the
// tickets its "PLUGINS" downloads take. One entry per servable "*.plugin"
// file of the folder (folder_files.h: plain files only, no links), read
// afresh at each call, in name order: the package's header (package_header.h),
// then "size", the file's byte count, and "download_ticket", the file's
// ticket. A file whose header cannot be read is left out, as a relay would
// not offer a package it cannot read.
//
// A ticket is opaque to the client: 32 lower-case hex digits of the SHA-256
// of the file name, so the same folder gives the same tickets on every run.
//
// For a client's tests of hostile lists, fields of an entry can be set or
// removed (on top of what the file says, "size" and "download_ticket"
// included), and entries without a file can be added; they follow the
// files' entries in the order added and start with only the ticket of their
// name, which names no file. Overrides change the list only: downloads
// still go by the files' own tickets.
//
// Any thread may use it.
class plugin_catalogue {
 public:
  using entry = std::map<std::string, std::string>;

  // An empty folder name: no files, so the list holds only added entries.
  explicit plugin_catalogue(std::string folder);

  const std::string& folder() const { return m_folder; }

  // The list as call 29 answers it.
  std::vector<entry> entries() const;

  // The servable "*.plugin" file whose ticket this is; none for any other
  // text.
  std::optional<std::string> file_of_ticket(const std::string& ticket) const;
  static std::string ticket_of(const std::string& file_name);

  // Sets (a value) or removes (none) a field of the entry of that file or
  // added entry; false when there is no such entry now.
  bool set_field(const std::string& name, const std::string& key,
                 std::optional<std::string> value);
  // Adds an entry without a file; false when a file or an added entry of
  // that name is there already.
  bool add_entry(const std::string& name);

 private:
  std::vector<std::pair<std::string, entry>> file_entries() const;

  const std::string m_folder;
  mutable std::mutex m_mutex;  // guards what follows
  std::map<std::string, std::map<std::string, std::optional<std::string>>> m_overrides;
  std::vector<std::string> m_added;
};

}  // namespace standin
