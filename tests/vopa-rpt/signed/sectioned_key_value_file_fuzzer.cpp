// A sectioned resource file, read the way kvs_load_file reads the mapped
// bytes: lines, then sections of entries. Any bytes give sections or throw
// for an empty key, and every key is stored trimmed and non-empty.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/key_value.h"
#include "base/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  get_lines(std::string(reinterpret_cast<const char*>(data), size), lines);
  std::map<std::string, std::map<std::string, std::string>> sections;
  try {
    parse_map_2(sections, lines);
  } catch (const vopa::exception&) {
    return 0;
  }
  for (const auto& [name, entries] : sections) {
    for (const auto& [key, value] : entries) {
      const std::string blanks = "\t\n\r ";
      if (key.empty() || blanks.find(key.front()) != std::string::npos ||
          blanks.find(key.back()) != std::string::npos)
        __builtin_trap();
    }
  }
  return 0;
}
