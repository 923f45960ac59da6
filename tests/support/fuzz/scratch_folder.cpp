#include "support/fuzz/scratch_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qor::fuzz {

namespace {

class folder {
 public:
  folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor_fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = pattern;
  }
  ~folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

const std::string& scratch_folder() {
  static const folder made;
  return made.path();
}

}  // namespace qor::fuzz
