#include "log/log_size_limits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace vopa {

void cut_log(log_file& file, unsigned long long limit) {
  const unsigned long long end = file.stat().size;
  if (end <= limit) return;

  // Copy the newest half forward to the start of the same open file. The
  // source always lies beyond what has been written, so no byte is
  // overwritten before it was read.
  const unsigned long long keep = limit / 2;
  const unsigned long long from = end - keep;
  std::vector<char> block(static_cast<std::size_t>(std::min<unsigned long long>(keep, 65536)));
  unsigned long long copied = 0;
  while (copied < keep) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<unsigned long long>(block.size(), keep - copied));
    const std::size_t got = file.read_at(from + copied, block.data(), want);
    if (got == 0) break;
    file.write_at(copied, std::string_view(block.data(), got));
    copied += got;
  }
  file.truncate(copied);
}

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void rotate_log(const std::string& path, unsigned long long end, unsigned long long size,
                int count) {
  if (end < size || path.empty() || count <= 0) return;

  // name(-1) is the log itself, name(n) its n-th older copy.
  auto name = [&path](int n) { return n < 0 ? path : path + "." + std::to_string(n); };

  // Plan the moves name(n - 1) -> name(n) up to the first free name; from
  // the count on, delete the old copies that would be surplus.
  std::vector<int> moves;
  for (int n = 0;; ++n) {
    if (n < count) {
      moves.push_back(n);
      if (!exists(name(n))) break;
    } else {
      if (!exists(name(n - 1))) break;
      ::unlink(name(n - 1).c_str());
    }
  }
  for (auto n = moves.rbegin(); n != moves.rend(); ++n)
    ::rename(name(*n - 1).c_str(), name(*n).c_str());
}

}  // namespace vopa
