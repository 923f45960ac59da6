#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor_console {

// Cuts standard input into command lines as it arrives in pieces. A line
// that grows past the limit before its line end is refused whole: it is
// reported once as overlong and its bytes up to the next line end dropped,
// so memory stays bounded whatever comes in.
class command_lines {
 public:
  static constexpr std::size_t max_line = 64 * 1024;

  struct item {
    bool overlong = false;
    std::string line;  // without its '\n'
  };

  // The whole lines (and overlong reports) that bytes complete, in order.
  std::vector<item> feed(std::string_view bytes);

 private:
  std::string m_pending;
  bool m_discarding = false;
};

}  // namespace qor_console
