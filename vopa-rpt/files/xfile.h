#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vopa {

class netbuf;

// The library's file object: a buffered stdio stream with reads and writes of
// strings and byte buffers and line reading that tolerates CR LF.
//
// A throwing file reports every failure as vopa::exception in its
// system-error form, naming the failing call and the path:
//   ":Error from 'fopen' (called in 'xfile'): [<path>] 2, No such file or directory"
// A quiet file reports nothing and stays as it was; a quiet file whose
// opening failed is closed and every later operation on it fails quietly.
//
// The stream is never inherited by a child process. One thread at a time.
class xfile {
 public:
  enum class mode {
    read = 0,           // "rb": an existing file
    write = 1,          // "wb": created or truncated
    append = 2,         // "ab": created when missing, written at the end
    update = 3,         // "r+b": read and write an existing file
    update_create = 4,  // as update, creating a missing file empty first
  };

  // Opens path; any other mode value is the failure "invalid_mode". The last
  // argument has no effect on this platform.
  xfile(std::string path, mode how, bool throwing = true, int = 0);
  // Closes the stream and swallows a failure; call close() to see it.
  ~xfile();
  xfile(const xfile&) = delete;
  xfile& operator=(const xfile&) = delete;

  // The stream, null when closed or when opening failed.
  operator std::FILE*() const { return m_stream; }
  explicit operator bool() const { return m_stream != nullptr; }

  // Writes all bytes (the failure "fwrite" otherwise); returns how many were
  // written.
  std::size_t write(const char* data, std::size_t length);
  std::size_t write(const std::string& data);
  // Every piece of the buffer in order.
  std::size_t write(const netbuf& data);
  // The text and "\n".
  std::size_t writeline(const std::string& text);

  // Appends up to 65536 bytes; false at the end of the file or when closed.
  // A read error is the failure "fread". Bytes that getline has read ahead
  // but not handed out come first, so mixing the reads loses nothing.
  bool read(std::string& into);
  // Reads up to block bytes (65536 for 0) straight into new room at the back
  // of the buffer; false when nothing was read.
  bool read(netbuf& into, std::size_t block);
  // The next line without its "\n" and one "\r" before it; the last line
  // needs no "\n". False at the end of the file.
  bool getline(std::string& line);

  // Sets the file's length (after writing out what is buffered); returns the
  // result of ftruncate.
  int truncate(unsigned long long length);
  // The failure "fclose" when closing fails; nothing when already closed.
  void close();
  // Writes out the stream's buffer; a closed stream or a failed flush is the
  // failure "fflush".
  void flush();

  // The file layer's start-up step; it has nothing to prepare.
  static void init();

 private:
  // Throws for a throwing file, using errno as the failing call left it.
  void fail(const char* call) const;
  // Bytes read into the read-ahead; a read error is the failure "fread".
  std::size_t read_ahead(std::size_t count);
  // Moves the read-ahead to the caller; false when it was empty.
  bool take_read_ahead(std::string& into);
  bool take_read_ahead(netbuf& into);

  std::FILE* m_stream = nullptr;
  bool m_throwing;
  std::string m_read_ahead;  // read past the last line that getline gave out
  std::string m_path;        // as given, for error texts
};

}  // namespace vopa
