#include "package/extraction_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/exception.h"
#include "files/owned_descriptor.h"

namespace vopa {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

extraction_folder::extraction_folder(const std::string& path)
    : m_fd(::open(path.c_str(), folder_flags)), m_path(path) {
  if (m_fd < 0) throw exception::system_error_context("extract_tar_files", "open", path);
}

extraction_folder::~extraction_folder() { ::close(m_fd); }

void extraction_folder::write(std::string_view name, std::string_view data) const {
  const std::string file_path = m_path + "/" + std::string(name);
  const auto fail = [&](const char* call) {
    throw exception::system_error_context("save_single_file", call, file_path);
  };

  int folder = m_fd;
  owned_descriptor entered;
  for (std::size_t slash; (slash = name.find('/')) != std::string_view::npos;
       name.remove_prefix(slash + 1)) {
    const std::string component(name.substr(0, slash));
    ::mkdirat(folder, component.c_str(), 0755);  // fails when it exists already
    owned_descriptor next(::openat(folder, component.c_str(), folder_flags));
    if (!next) fail("openat");
    entered = std::move(next);
    folder = entered.get();
  }

  const std::string leaf(name);
  // Whatever had the name goes first (a folder stays, and the create below
  // fails on it); the exclusive create then cannot reach through a link
  // planted in between.
  ::unlinkat(folder, leaf.c_str(), 0);
  owned_descriptor file(::openat(folder, leaf.c_str(), new_file_flags, 0644));
  if (!file) fail("openat");
  while (!data.empty()) {
    const ssize_t written = ::write(file.get(), data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail("write");
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fchmod(file.get(), 0755) != 0) fail("fchmod");
  if (::close(file.release()) != 0) fail("close");
}

}  // namespace vopa
