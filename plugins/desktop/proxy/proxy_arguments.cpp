/*
 * Splits the process's raw command line into strings and picks the plug-in's process id and two
 * folders out of such a list by their position after "-pid".
 */
#include "proxy/proxy_arguments.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace desktop {

proxy_arguments parse_proxy_arguments(const std::vector<std::string>& args) {
  proxy_arguments parsed;
  const auto flag = std::find(args.begin(), args.end(), "-pid");
  if (flag == args.end() || std::next(flag) == args.end()) return parsed;
  const std::string& value = *std::next(flag);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
  // The whole string must be a number: "12x" stops at the x and is refused, as are an overflow, 0
  // and a negative id.
  if (error != std::errc() || end != value.data() + value.size() || pid <= 0) return parsed;
  parsed.target = pid;
  const auto folders = std::next(flag, 2);
  if (folders != args.end()) parsed.log_folder = *folders;
  if (folders != args.end() && std::next(folders) != args.end()) parsed.socket_folder = *std::next(folders);
  return parsed;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    // For "a\0-pid\0" this yields "a" and "-pid", then start equals the size and the loop ends
    // without an extra empty argument.
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace desktop
