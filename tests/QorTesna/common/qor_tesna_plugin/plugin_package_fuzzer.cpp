// A plug-in package from outside (a file or a download): it either parses
// or throws; a parsed one keeps its bytes exactly and splits at the first
// NUL; the usability check answers (never throws) whatever the header and
// the signature hold, and refuses with exactly one line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "qor_tesna_plugin/plugin_signature.h"
#include "support/fuzz/release_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vopa::trusted_keys keys{qor::fuzz::release_key(), ""};
  const std::string content(reinterpret_cast<const char*>(data), size);

  qor_tesna::plugin_package package;
  try {
    package = qor_tesna::parse_plugin_package(content);
  } catch (const vopa::exception&) {
    return 0;  // unreadable: refused as a whole
  }
  if (package.content != content) __builtin_trap();
  const void* nul = std::memchr(content.data(), '\0', content.size());
  if (!nul) __builtin_trap();
  const std::size_t start = static_cast<const char*>(nul) - content.data() + 1;
  if (package.payload != content.substr(start)) __builtin_trap();

  std::string error_text;
  const bool usable = qor_tesna::plugin_package_usable(package.values, package.payload, "", keys, error_text);
  const std::size_t lines = usable ? 0 : 1;
  std::size_t found = 0;
  for (std::size_t at = error_text.find("\r\n"); at != std::string::npos; at = error_text.find("\r\n", at + 2))
    ++found;
  if (found != lines || (!usable && error_text.compare(error_text.size() - 2, 2, "\r\n") != 0))
    __builtin_trap();
  return 0;
}
