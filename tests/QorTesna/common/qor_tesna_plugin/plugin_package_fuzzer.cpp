// A plug-in package from outside (a file or a download): it either parses
// or throws; a parsed one keeps its bytes exactly and splits at the first
// NUL; the usability check answers (never throws) whatever the header and
// the signature hold, and refuses with exactly one line. The definition made
// from it holds the same header; its channels are the comma-free pieces of
// the header's list; and when its names pass the check, its package file is one file
// directly in the folder it is saved to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "base/exception.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_names.h"
#include "qor_tesna_plugin/plugin_signature.h"
#include "runtime/refc_obj.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/release_key.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // a definition holds a netbuf
  return 0;
}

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
  for (std::size_t at = error_text.find("\r\n"); at != std::string::npos;
       at = error_text.find("\r\n", at + 2))
    ++found;
  if (found != lines || (!usable && error_text.compare(error_text.size() - 2, 2, "\r\n") != 0))
    __builtin_trap();

  const vopa::refc_obj<qor_tesna::plugin_def> def(new qor_tesna::plugin_def(content, false));
  if (def->values != package.values || def->payload != package.payload) __builtin_trap();
  if (const auto list = package.values.find("channels"); list != package.values.end()) {
    // Split at every comma, so the pieces are as many as the commas plus one
    // (fewer only when pieces repeat).
    const std::set<std::string> channels = qor_tesna::plugin_def::channels(package.values);
    if (channels.empty() ||
        channels.size() >
            static_cast<std::size_t>(std::count(list->second.begin(), list->second.end(), ',')) + 1)
      __builtin_trap();
    for (const std::string& channel : channels)
      if (channel.find(',') != std::string::npos || list->second.find(channel) == std::string::npos)
        __builtin_trap();
  }
  if (qor_tesna::invalid_plugin_name_key(package.values).empty()) {
    const std::string path = def->get_plugin_path("/folder", "plugin");
    const std::string file = path.substr(std::string("/folder/").size());
    if (!path.starts_with("/folder/") || file.find('/') != std::string::npos || file == "." || file == "..")
      __builtin_trap();
  }
  return 0;
}
