#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// The files of a folder that the relay's download services hand out: plain
// files directly in the folder (no links, no folders) whose names are
// letters, digits, ".", "_" and "-", not beginning with ".". A client's
// text is only ever compared with such a name, never made into a path of
// its own, so no request reaches a file outside the folder.
struct folder_file {
  std::string name;
  std::size_t size;
};

// Whether `name` may name such a file.
bool is_servable_name(const std::string& name);

// The folder's servable files by name; none when the folder is empty, not
// given or cannot be read.
std::vector<folder_file> servable_files(const std::string& folder);

// The content of the servable file `name`; none when there is no such file
// (a link among them) or it cannot be read.
std::optional<std::string> read_servable_file(const std::string& folder, const std::string& name);

}  // namespace standin
