#include "protocol/protocol_version.h"

#include <cstdio>

namespace jorm {

protocol_version parse_protocol_version(const std::string& text) {
  protocol_version version;
  // A copy bounded to the version's size: the text need not end in a NUL.
  const std::string bounded = text.substr(0, protocol_version_size);
  std::sscanf(bounded.c_str(), "RFB %3d.%3d\n", &version.major, &version.minor);
  return version;
}

std::string format_protocol_version(const protocol_version& version) {
  char text[32];
  std::snprintf(text, sizeof text, "RFB %03d.%03d\n", version.major, version.minor);
  return std::string(text).substr(0, protocol_version_size);
}

}  // namespace jorm
