// A package archive, as unpacked: it is either refused with the archive
// error or read whole. A read archive has only names that stay inside its
// folder, its parts lie inside the input, and writing them out again gives
// exactly the bytes it was read from (the format has one form).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "package/minitar_reader.h"
#include "package/package_names.h"

namespace {

std::string le32(std::size_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

bool inside(std::string_view part, const std::string& archive) {
  return part.data() >= archive.data() &&
         part.data() + part.size() <= archive.data() + archive.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  vopa::minitar_archive read;
  try {
    read = vopa::read_minitar(archive);
  } catch (const vopa::exception&) {
    return 0;
  }
  if (!vopa::valid_root_name(read.root) || !inside(read.root, archive)) __builtin_trap();
  std::string written = le32(read.root.size()) + std::string(read.root) + le32(read.entries.size());
  for (const vopa::minitar_entry& entry : read.entries) {
    if (!vopa::valid_entry_name(entry.name) || !inside(entry.name, archive) ||
        !inside(entry.data, archive))
      __builtin_trap();
    written += le32(entry.name.size()) + std::string(entry.name) + le32(entry.data.size()) +
               std::string(entry.data);
  }
  if (archive.compare(0, written.size(), written) != 0) __builtin_trap();
  return 0;
}
