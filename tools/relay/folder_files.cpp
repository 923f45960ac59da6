/*
 * Lists and reads the plain files of one folder under a strict rule for names. Both the listing
 * and a direct read go through the same name check and the same reading function, so a listed file
 * was readable at that moment.
 */
#include "tools/relay/folder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace standin {

bool is_servable_name(const std::string& name) {
  // Refusing a leading dot also rules out "." and "..", and the fixed set of characters does not
  // depend on the locale.
  return !name.empty() && name.size() <= 255 && name[0] != '.' &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::string::npos;
}

std::vector<folder_file> servable_files(const std::string& folder) {
  std::vector<folder_file> files;
  if (folder.empty()) return files;
  std::error_code failed;
  // An error ends the loop without throwing; the names gathered until then are still returned.
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::string name = it->path().filename().string();
    std::error_code unreadable;
    // The entry itself, not what a link points to.
    if (!is_servable_name(name) || !it->is_regular_file(unreadable) || it->is_symlink(unreadable))
      continue;
    // The size is the number of bytes really read, at the cost of reading each file whole.
    if (const std::optional<std::string> bytes = read_servable_file(folder, name))
      files.push_back({name, bytes->size()});
  }
  std::sort(files.begin(), files.end(),
            [](const folder_file& a, const folder_file& b) { return a.name < b.name; });
  return files;
}

std::optional<std::string> read_servable_file(const std::string& folder, const std::string& name) {
  if (folder.empty() || !is_servable_name(name)) return std::nullopt;
  // The name holds no "/", and a link in its place is refused here.
  const std::string path = folder + "/" + name;
  // O_NONBLOCK keeps the open from hanging on a named pipe. The type is then checked on the open
  // descriptor, so it belongs to the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.emplace();
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // A partial content is dropped, so an empty string can only mean an empty file.
        content.reset();
        break;
      }
      if (got == 0) break;
      content->append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace standin
