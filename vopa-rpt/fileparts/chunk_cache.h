#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace vopa {

// The folder in which finished chunks of signed file parts are kept between
// downloads. A cached chunk is the file "file_cache_v2_" followed by the
// chunk's MD5 in lower-case hexadecimal, holding exactly the chunk's bytes.
// File names are made only from MD5s, so no chunk can name a path outside
// the folder.
class chunk_cache {
 public:
  static constexpr char name_prefix[] = "file_cache_v2_";
  static constexpr std::size_t md5_size = 16;

  explicit chunk_cache(std::string folder) : m_folder(std::move(folder)) {}

  const std::string& folder() const { return m_folder; }

  // The file of the chunk with this 16-byte MD5. Throws vopa::exception
  // "chunk_cache" for an MD5 of any other length and when the folder is "".
  std::string path_of(const std::string& md5) const;

  // Sets the modification time of the cached chunk at path to now; a link
  // there is touched itself, not what it points to. Throws vopa::exception
  // "chunk_cache::touch".
  static void touch(const std::string& path);

  // The MD5 that a directory entry of the cache stands for: the name must be
  // "file_cache_v2_" and 32 lower-case hexadecimal digits, as this cache
  // writes them. Nothing for any other name.
  static std::optional<std::string> md5_of_name(const std::string& name);

 private:
  std::string m_folder;
};

}  // namespace vopa
