#include "files/file_listing.h"

#include "files/paths.h"

namespace vopa {

find_files_os::find_files_os(const std::string& pattern)
    : m_matched(::glob(pattern.c_str(), 0, nullptr, &m_glob) == 0) {}

// glob may have allocated even when it failed; globfree of the zeroed
// structure is harmless.
find_files_os::~find_files_os() { ::globfree(&m_glob); }

const char* find_files_os::fetch_path() {
  while (m_matched && m_next < m_glob.gl_pathc) {
    const char* path = m_glob.gl_pathv[m_next++];
    if (read_dir::valid_file(basename(path))) return path;
  }
  return nullptr;
}

void find_files(std::vector<std::string>& out, const std::string& pattern) {
  try {
    find_files_os found(pattern);
    while (const char* path = found.fetch_path()) out.emplace_back(path);
  } catch (...) {
    // Out of memory: out keeps what was found so far.
  }
}

read_dir::read_dir(std::string path) : m_dir(::opendir(path.c_str())) {}

read_dir::~read_dir() { close(); }

std::string read_dir::next() {
  while (m_dir) {
    const dirent* entry = ::readdir(m_dir);
    if (!entry) break;
    if (valid_file(entry->d_name)) return entry->d_name;
  }
  close();
  return "";
}

bool read_dir::valid_file(const std::string& name) { return name != "." && name != ".."; }

void read_dir::close() {
  if (!m_dir) return;
  // closedir frees the stream even when it reports an interruption.
  ::closedir(m_dir);
  m_dir = nullptr;
}

}  // namespace vopa
