/*
 * Wraps a stdio stream for block, line and buffer-chain access. Line reading fetches small blocks
 * into m_read_ahead, and both read overloads hand out what is left there before touching the
 * stream, so lines and blocks can be mixed without losing bytes. Most failures pass through fail,
 * which throws or stays quiet as chosen at construction; quiet callers have to look at return
 * values and errno.
 */
#include "files/xfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/exception.h"
#include "netbuf/netbuf.h"

namespace vopa {

namespace {

constexpr std::size_t read_block = 65536;
constexpr std::size_t line_block = 256;

// stdio mode strings; "e" keeps the descriptor out of child processes.
const char* system_mode_of(xfile::mode how) {
  switch (how) {
    case xfile::mode::read: return "rbe";
    case xfile::mode::write: return "wbe";
    case xfile::mode::append: return "abe";
    case xfile::mode::update:
    case xfile::mode::update_create: return "r+be";
  }
  // Reached only by a value outside the enumeration, which the constructor reports as EINVAL.
  return nullptr;
}

}  // namespace

xfile::xfile(std::string path, mode how, bool throwing, int)
    : m_throwing(throwing), m_path(std::move(path)) {
  const char* system_mode = system_mode_of(how);
  if (!system_mode) {
    errno = EINVAL;
    fail("invalid_mode");
    return;
  }
  m_stream = std::fopen(m_path.c_str(), system_mode);
  // The "r+" mode needs an existing file, so a failed first open leads to creating an empty one
  // and opening again.
  if (!m_stream && how == mode::update_create) {
    // Created exclusively, so a file that appeared meanwhile is opened as it is.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    if (fd >= 0 || errno == EEXIST) m_stream = std::fopen(m_path.c_str(), system_mode);
  }
  // Without throwing, the object lives on with no stream: reads return false, writes return 0 and
  // close does nothing.
  if (!m_stream) fail("fopen");
}

xfile::~xfile() {
  if (m_stream) std::fclose(m_stream);
}

std::size_t xfile::write(const char* data, std::size_t length) {
  if (!m_stream) {
    errno = EBADF;
    fail("fwrite");
    return 0;
  }
  const std::size_t written = std::fwrite(data, 1, length, m_stream);
  if (written != length) fail("fwrite");
  return written;
}

std::size_t xfile::write(const std::string& data) { return write(data.data(), data.size()); }

std::size_t xfile::write(const netbuf& data) {
  std::size_t written = 0;
  for (netbuf::iterator piece(data); piece.valid(); piece.next()) {
    const char* p;
    int length;
    piece.get(p, length);
    const std::size_t n = write(p, static_cast<std::size_t>(length));
    written += n;
    if (n != static_cast<std::size_t>(length)) break;  // a quiet failure: stop at the gap
  }
  return written;
}

std::size_t xfile::writeline(const std::string& text) {
  const std::size_t written = write(text);
  // After a short write the newline is left out, so the result stays below text.size() + 1 on any
  // failure.
  if (written != text.size()) return written;
  return written + write("\n", 1);
}

bool xfile::read(std::string& into) {
  if (take_read_ahead(into)) return true;
  if (!m_stream) return false;
  const std::size_t old_size = into.size();
  // Grown by a full block and then cut back to what arrived, which keeps the caller's earlier
  // content in front.
  into.resize(old_size + read_block);
  const std::size_t n = std::fread(into.data() + old_size, 1, read_block, m_stream);
  into.resize(old_size + n);
  if (n == 0 && std::ferror(m_stream)) fail("fread");
  return n > 0;
}

bool xfile::read(netbuf& into, std::size_t block) {
  if (take_read_ahead(into)) return true;
  if (!m_stream) return false;
  // The buffer counts in int, so larger block sizes are capped at INT_MAX.
  const int room = static_cast<int>(std::min<std::size_t>(block ? block : read_block, INT_MAX));
  char* space = into.allocate_back(room);
  const std::size_t n = std::fread(space, 1, static_cast<std::size_t>(room), m_stream);
  // Gives back the unused tail; otherwise a short read would leave unfilled bytes in the buffer.
  into.erase_back(room - static_cast<int>(n));
  // A partial block counts as data even when an error cut it short; the error flag is looked at
  // only when nothing arrived.
  if (n == 0 && std::ferror(m_stream)) fail("fread");
  return n > 0;
}

bool xfile::getline(std::string& line) {
  std::size_t searched = 0;
  std::size_t end;
  while ((end = m_read_ahead.find('\n', searched)) == std::string::npos) {
    // The next search starts at the newly read bytes, as the earlier ones hold no newline.
    searched = m_read_ahead.size();
    if (read_ahead(line_block) > 0) continue;
    // At the end of the file, remaining bytes form a last line without a newline, returned as they
    // are, even with a trailing '\r'.
    if (m_read_ahead.empty()) return false;
    line.swap(m_read_ahead);
    m_read_ahead.clear();
    return true;
  }
  // With "ab\r\ncd" buffered, end is 3 and length drops to 2: the line is "ab", and erasing 4
  // bytes leaves "cd" for the next call.
  std::size_t length = end;
  if (length > 0 && m_read_ahead[length - 1] == '\r') --length;
  line.assign(m_read_ahead, 0, length);
  m_read_ahead.erase(0, end + 1);
  return true;
}

// Reports failure only by -1 and errno, also on an object that otherwise throws.
int xfile::truncate(unsigned long long length) {
  if (!m_stream) {
    errno = EBADF;
    return -1;
  }
  // Buffered bytes written out later would otherwise grow the file again.
  if (std::fflush(m_stream) != 0) return -1;
  return ::ftruncate(::fileno(m_stream), static_cast<off_t>(length));
}

void xfile::close() {
  if (!m_stream) return;
  std::FILE* stream = m_stream;
  m_stream = nullptr;  // unusable after fclose, whatever it returns
  if (std::fclose(stream) != 0) fail("fclose");
}

void xfile::flush() {
  if (!m_stream) {
    errno = EBADF;
    fail("fflush");
    return;
  }
  if (std::fflush(m_stream) != 0) fail("fflush");
}

void xfile::init() {}

void xfile::fail(const char* call) const {
  if (m_throwing) throw exception::system_error_context("xfile", call, m_path);
}

std::size_t xfile::read_ahead(std::size_t count) {
  if (!m_stream) return 0;
  const std::size_t old_size = m_read_ahead.size();
  m_read_ahead.resize(old_size + count);
  const std::size_t n = std::fread(m_read_ahead.data() + old_size, 1, count, m_stream);
  m_read_ahead.resize(old_size + n);
  if (n == 0 && std::ferror(m_stream)) fail("fread");
  return n;
}

bool xfile::take_read_ahead(std::string& into) {
  if (m_read_ahead.empty()) return false;
  into += m_read_ahead;
  m_read_ahead.clear();
  return true;
}

bool xfile::take_read_ahead(netbuf& into) {
  if (m_read_ahead.empty()) return false;
  into.append(m_read_ahead);
  m_read_ahead.clear();
  return true;
}

}  // namespace vopa
