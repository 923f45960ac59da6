/*
 * Turns a program name and a search path into the list of paths to try, and sorts exec errors into
 * "try the next one" and "stop".
 */
#include "process/exec_search.h"

#include <cerrno>

namespace vopa {
namespace {

// What execvp searches when PATH is not set (confstr _CS_PATH).
constexpr const char* default_search_path = "/bin:/usr/bin";

}  // namespace

std::vector<std::string> exec_candidates(const std::string& program, const char* search_path) {
  std::vector<std::string> candidates;
  if (program.empty()) return candidates;
  if (program.find('/') != std::string::npos) {
    candidates.push_back(program);
    return candidates;
  }

  const std::string folders = search_path ? search_path : default_search_path;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = folders.find(':', start);
    // With "/bin::/opt/" and "ls" the pieces are "/bin", "" and "/opt/", which give "/bin/ls",
    // "ls" and "/opt/ls".
    const std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    if (folder.empty())
      candidates.push_back(program);
    else if (folder.back() == '/')
      candidates.push_back(folder + program);
    else
      candidates.push_back(folder + "/" + program);
    // Tested after the push, so the text behind the last ':' counts too, and an empty path still
    // yields the bare name.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

bool try_next_candidate(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ESTALE:
    case ENODEV:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace vopa
