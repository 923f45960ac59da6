/*
 * Maps a chunk's MD5 to its cache file name and back. The two directions must stay exact inverses,
 * or chunks found by listing the folder could not be opened again through path_of.
 */
#include "fileparts/chunk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/exception.h"
#include "text/hex.h"

namespace vopa {

std::string chunk_cache::path_of(const std::string& md5) const {
  // Without a folder the names would land in the root folder.
  if (m_folder.empty()) throw exception::function("chunk_cache");
  if (md5.size() != md5_size) {
    exception e = exception::function("chunk_cache");
    e.stream() << " (MD5 of " << md5.size() << " bytes)";
    throw e;
  }
  return m_folder + "/" + name_prefix + riro::hexcode(md5);
}

void chunk_cache::touch(const std::string& path) {
  // The null times argument means the current time for both access and modification.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
    throw exception::system_error_context("chunk_cache::touch", "utimensat", path);
}

std::optional<std::string> chunk_cache::md5_of_name(const std::string& name) {
  const std::string prefix = name_prefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string digits = name.substr(prefix.size());
  const bool lower_hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // Upper-case digits are refused because path_of would build a different name from the same MD5.
  // 32 digits decode in place to the 16 bytes that path_of demands.
  if (digits.size() != 2 * md5_size || !lower_hex) return std::nullopt;
  riro::dehexcode(digits);
  return digits;
}

}  // namespace vopa
