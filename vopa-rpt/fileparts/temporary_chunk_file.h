#pragma once

#include <string>

namespace vopa {

class netbuf;

// A chunk on its way into the cache folder: written in full under a
// temporary name, then renamed over its cache name, so that the cache name
// only ever holds a whole chunk. The temporary file is removed again unless
// the move took place, also when writing or moving fails.
class temporary_chunk_file {
 public:
  // The temporary name in folder: "tmp_", the process id, "_" and the
  // calling thread's identifier as a pointer ("0x..."). Nothing is created
  // yet.
  explicit temporary_chunk_file(const std::string& folder);
  ~temporary_chunk_file();
  temporary_chunk_file(const temporary_chunk_file&) = delete;
  temporary_chunk_file& operator=(const temporary_chunk_file&) = delete;

  const std::string& path() const { return m_path; }

  // Creates the file anew (whatever stood at its name before is removed, a
  // link is not followed) with bytes as its content.
  void write(const netbuf& bytes);

  // Renames the written file over target, replacing what is there.
  void move_to(const std::string& target);

 private:
  [[noreturn]] void fail(const char* call, const std::string& path) const;

  std::string m_path;
  bool m_created = false;
};

}  // namespace vopa
