// A plug-in package's header as the relay's catalogue reads it: read or
// refused; a read one holds only non-empty keys without "=" or line ends,
// keys and values without blanks at their ends, nothing from past the
// first NUL, and reads the same when written back as plain lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/relay/package_header.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool trimmed(const std::string& text) {
  const std::string_view blanks = " \t\r\n";
  return text.empty() || (blanks.find(text.front()) == std::string_view::npos &&
                          blanks.find(text.back()) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  const std::optional<std::map<std::string, std::string>> header = standin::read_package_header(package);
  if (!header) return 0;
  const std::size_t nul = package.find('\0');
  require(nul != std::string_view::npos);
  std::string written;
  for (const auto& [key, value] : *header) {
    require(!key.empty() && trimmed(key) && trimmed(value));
    require(key.find_first_of(std::string_view("=\r\n\0", 4)) == std::string::npos);
    require(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    require(key.size() + value.size() < nul + 1);
    written += key + "=" + value + "\n";
  }
  written += '\0';
  written.append(package.substr(nul + 1));
  require(standin::read_package_header(written) == header);
  return 0;
}
