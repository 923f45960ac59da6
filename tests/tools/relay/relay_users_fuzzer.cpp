// The relay's users file: any text either parses, and then every user line
// in it lets its own user in with its own password, or is refused with a
// message that names a line and a reason and nothing of the text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "tools/relay/relay_users.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const standin::relay_users users = standin::relay_users::parse(text);
    std::size_t lines = 0;
    for (std::string_view rest = text; !rest.empty();) {
      const std::size_t feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      const std::size_t colon = line.find(':');
      require(colon != std::string_view::npos && colon > 0);
      require(users.accepts(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))));
      ++lines;
    }
    require(users.size() == lines);
  } catch (const vopa::exception& e) {
    static const std::regex form(
        "users file line [1-9][0-9]*: (no ':' after the user name|no user name before ':'|"
        "the user is named twice)");
    require(std::regex_match(std::string(e.what()), form));
  }
  return 0;
}
