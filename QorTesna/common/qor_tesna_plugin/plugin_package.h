#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qor_tesna {

// A plug-in package: a header of key=value lines, one NUL byte and an
// LZMA-packed file pack. The bytes are read once; the same buffer is parsed,
// verified and unpacked, so nothing can swap the file in between.

using plugin_values = std::map<std::string, std::string>;

// The largest package file, and the largest "size" a download may announce.
inline constexpr std::uint64_t max_plugin_package_size = std::uint64_t{64} << 20;

struct plugin_package {
  std::string content;   // the whole package exactly as read
  plugin_values values;  // the header
  std::string payload;   // every byte after the header's NUL
};

// Reads the whole package file, refusing one larger than
// max_plugin_package_size before reading it. Throws vopa::exception for a
// file that cannot be read or is too large.
std::string read_plugin_package_file(const std::string& path);

// Parses a package held in memory. Throws vopa::exception for content over
// max_plugin_package_size, without a NUL byte, with a non-empty line that
// has no "=" or with an empty key.
plugin_package parse_plugin_package(std::string content);

// The package from a file (from_file) or the source itself; throws as the
// two above.
plugin_package load_plugin_package(const std::string& source, bool from_file);

// A package size as a download announces it: decimal digits only (no sign,
// no blanks, not empty), at most max_plugin_package_size. False for anything
// else, size then unchanged.
bool parse_plugin_package_size(const std::string& text, std::uint64_t& size);

}  // namespace qor_tesna
