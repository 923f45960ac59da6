#pragma once

#include <string>
#include <string_view>

namespace qor_tesna {

// A file that a launcher or the user named on the command line for this
// program's output (status notifications, the session code). Such a path is
// outside input, so it is opened the safe way (open_output_file) and written
// straight through its descriptor: one write() per line, so that lines of
// writers that share the file never mix.
//
// Only a regular file or a FIFO is ever open. Move-only; closed at
// destruction. One writer at a time: the owner brings its own lock.
class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(output_file&& other) noexcept;
  output_file& operator=(output_file&& other) noexcept;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  explicit operator bool() const { return m_fd >= 0; }
  bool is_fifo() const { return m_fifo; }

  // Appends text with one write(), going on with the rest only after a short
  // write. False when the file is closed or the write fails.
  bool write(std::string_view text);

  // Makes text the whole content of a regular file without replacing the
  // file, so that a reader watching its inode keeps seeing it: pwrite at 0,
  // then ftruncate to the new length (a reader that looks in between sees the
  // new line first, then a rest of the old one). A FIFO has no content to
  // replace; it gets text as the next line. False when it fails.
  bool rewrite(std::string_view text);

 private:
  friend output_file open_output_file(const std::string& path);
  output_file(int fd, bool fifo) : m_fd(fd), m_fifo(fifo) {}
  // Writes all of text at offset (regular file) or at the end (offset < 0).
  bool write_all(std::string_view text, long long offset);

  int m_fd = -1;
  bool m_fifo = false;
};

// Opens path for writing: never through a symbolic link, never inherited by
// a child process, created with mode 0600 when missing. A regular file is
// emptied; a FIFO is taken as it is (a launcher reading it): when its reader
// has not opened it yet, this waits for the reader. Anything else (a folder,
// a device, a socket) is refused before it is changed. Every failure throws
// vopa::exception in its system-error form, naming the path.
output_file open_output_file(const std::string& path);

}  // namespace qor_tesna
