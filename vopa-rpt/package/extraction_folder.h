#pragma once

#include <string>
#include <string_view>

namespace vopa {

// The folder a package is unpacked into, held open, and the files written
// below it. Packages are outside input and the folder may hold entries left
// by someone else, so no write is ever led outside the folder: every folder
// on the way to a file is entered relative to its parent without following
// a link, and each file is made anew in place of whatever entry had its
// name (a link, or a second name of a file elsewhere, is replaced rather
// than written through).
class extraction_folder {
 public:
  // Opens the folder at path, which must be a directory itself, not a link
  // to one. Throws the system error "extract_tar_files" / "open" with the
  // path.
  explicit extraction_folder(const std::string& path);
  ~extraction_folder();
  extraction_folder(const extraction_folder&) = delete;
  extraction_folder& operator=(const extraction_folder&) = delete;

  const std::string& path() const { return m_path; }

  // Writes data as the file name below the folder. name must be a checked
  // relative path (valid_entry_name). Missing folders on the way are created
  // with mode 0755; an entry in the way that is not a folder fails. The file
  // gets mode 0755: everything unpacked is executable. A failure throws the
  // system error "save_single_file" naming the failing call and the file's
  // path; folders created and bytes written before it stay.
  void write(std::string_view name, std::string_view data) const;

 private:
  int m_fd;
  std::string m_path;
};

}  // namespace vopa
