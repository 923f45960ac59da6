#pragma once

#include <string>

namespace jorm {

// The 12-byte ProtocolVersion text, "RFB 003.009\n" for 3.9.
constexpr int protocol_version_size = 12;

struct protocol_version {
  int major = -1;
  int minor = -1;

  // The compact form of server messages is on exactly for 3.9.
  bool compact() const { return major == 3 && minor == 9; }
};

// Parses "RFB %03d.%03d\n"; a field that does not parse stays -1.
protocol_version parse_protocol_version(const std::string& text);
// The 12 bytes for a version.
std::string format_protocol_version(const protocol_version& version);

}  // namespace jorm
