#include "qor_tesna_plugin/plugin_package.h"

#include <fcntl.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"
#include "signed/signed_key_value_file.h"

namespace qor_tesna {

namespace {

[[noreturn]] void refuse_size(const char* where, std::uint64_t size) {
  vopa::exception e = vopa::exception::function(where);
  e.stream() << ": package of " << size << " bytes is larger than " << max_plugin_package_size;
  throw e;
}

// Closes the descriptor on every way out.
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_plugin_package_file(const std::string& path) {
  // Non-blocking, so a FIFO in place of a package cannot hold the opener;
  // it is refused below as not a regular file.
  descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) throw vopa::exception::system_error_context("read_plugin_package_file", "open", path);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0)
    throw vopa::exception::system_error_context("read_plugin_package_file", "fstat", path);
  if (!S_ISREG(st.st_mode)) {
    vopa::exception e = vopa::exception::function("read_plugin_package_file");
    e.stream() << ": not a regular file: " << path;
    throw e;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_plugin_package_size) refuse_size("read_plugin_package_file", size);

  std::string content(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(file.fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw vopa::exception::system_error_context("read_plugin_package_file", "read", path);
    if (got == 0) break;  // the file shrank while being read: what is there is the package
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  // One byte more means the file grew past its size: read no further than the cap allows.
  char extra = 0;
  if (done == size && ::read(file.fd, &extra, 1) > 0) refuse_size("read_plugin_package_file", size + 1);
  return content;
}

plugin_package parse_plugin_package(std::string content) {
  if (content.size() > max_plugin_package_size) refuse_size("parse_plugin_package", content.size());
  plugin_package package;
  vopa::kv_load_content(content, package.values, &package.payload);
  package.content = std::move(content);
  return package;
}

plugin_package load_plugin_package(const std::string& source, bool from_file) {
  return parse_plugin_package(from_file ? read_plugin_package_file(source) : source);
}

bool parse_plugin_package_size(const std::string& text, std::uint64_t& size) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max_plugin_package_size) return false;
  }
  size = value;
  return true;
}

}  // namespace qor_tesna
