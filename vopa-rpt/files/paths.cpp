/*
 * Splits, normalises and resolves path strings. The splitting functions work on the text alone,
 * while those that deal with the working folder or canonical paths ask the system and throw when
 * it refuses. A path realpath rejects is rebuilt from its nearest resolvable ancestor, with the
 * working folder put in front of a relative one.
 */
#include "files/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/exception.h"

namespace vopa {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// realpath's result, or "" when the path does not resolve.
std::string resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr),
                                                        &std::free);
  return canonical ? std::string(canonical.get()) : std::string();
}

std::string with_trailing_slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string dirname(const std::string& path) {
  const bool absolute = (!path.empty() && path[0] == '/') || (path.size() > 1 && path[1] == ':');
  std::string rest = path;
  bool cut = false;
  // The backslash is searched for only in what the slash cut left: a\b/c becomes a\b and then a.
  for (char separator : {'/', '\\'}) {
    const std::size_t at = rest.rfind(separator);
    if (at == std::string::npos) continue;
    rest.erase(at);
    cut = true;
  }
  if (!cut) return ".";
  if (absolute && rest.find_first_of("/\\") == std::string::npos)
    return rest.empty() ? "/" : rest + "\\";
  return rest;
}

std::string basename(const std::string& path) {
  std::string name = path;
  for (char separator : {'/', '\\'}) {
    const std::size_t at = name.rfind(separator);
    if (at != std::string::npos) name.erase(0, at + 1);
  }
  return name;
}

void fix_separators(std::string& path) {
  for (char& c : path)
    if (is_separator(c)) c = '/';
}

std::string get_current_dir() {
  char folder[16384];
  if (!::getcwd(folder, sizeof folder)) throw exception::system_error("get_current_dir", "getcwd");
  return folder;
}

void change_current_dir(const std::string& path) {
  if (::chdir(path.c_str()) != 0)
    throw exception::system_error_context("change_current_dir", "chdir", path);
}

std::string expand_filename(const std::string& path) {
  std::string canonical = resolved(path);
  if (!canonical.empty()) return canonical;

  if (path.empty() || path[0] != '/') return with_trailing_slash(expand_filename(get_current_dir())) + path;

  // Only "/" separates here: on this system a backslash is an ordinary
  // character of a file name, and splitting at it would name another file.
  const std::size_t last = path.rfind('/');
  // Each round drops one component: when only /a exists, /a/b/c tries /a/b, then /a, and b and c
  // are appended on the way back.
  const std::string folder = last == 0 ? "/" : path.substr(0, last);
  // Only "/" is its own folder, so the recursion ends here when even the root does not resolve.
  if (folder == path) {
    exception e = exception::function("expand_filename");
    e.stream() << " (" << path << ")";
    throw e;
  }
  return with_trailing_slash(expand_filename(folder)) + path.substr(last + 1);
}

}  // namespace vopa
