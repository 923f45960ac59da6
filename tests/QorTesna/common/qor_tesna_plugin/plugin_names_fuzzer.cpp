// Values of a plug-in list entry or package header (key=value lines): when
// the name check passes them, the package file name stays one file inside
// its folder and the library picked is one of the given files, named as the
// entry says.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "log/errlog.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_names.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  vopa::errlog::set_logline_callback_all([](const char*, unsigned long) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  qor_tesna::plugin_def::values_map values;
  std::set<std::string> files;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      files.insert(line);
    } else {
      values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    start = end + 1;
  }
  const qor_tesna::plugin_def def(values);
  const std::string library = def.get_binary_file(files);
  check(library.empty() || files.count(library) == 1);
  const auto lib = values.find("lib");
  if (!library.empty() && lib != values.end() && !lib->second.empty()) {
    check(qor_tesna::plugin_name_valid(lib->second));
    check(library == lib->second || ends_with(library, "/" + lib->second));
  }
  if (qor_tesna::invalid_plugin_name_key(values).empty()) {
    const std::string path = def.get_plugin_path("/f", "plugin");
    const std::string file = path.substr(3);
    check(path.compare(0, 3, "/f/") == 0);
    check(file.find('/') == std::string::npos && file.find('\0') == std::string::npos);
    check(file != "." && file != "..");
    check(def.full_name().find('.') == std::string::npos);
  }
  return 0;
}
