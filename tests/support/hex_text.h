#pragma once

#include <cstdio>
#include <sstream>
#include <string>

// Bytes written as hexadecimal pairs ("2c 01 02"), the form in which the
// tests state wire and file bytes.
namespace qor_test {

inline std::string bytes(const std::string& hex) {
  std::istringstream in(hex);
  std::string out;
  unsigned value = 0;
  while (in >> std::hex >> value) out += static_cast<char>(value);
  return out;
}

inline std::string hex(const std::string& data) {
  std::string out;
  char pair[4];
  for (unsigned char c : data) {
    std::snprintf(pair, sizeof pair, out.empty() ? "%02x" : " %02x", c);
    out += pair;
  }
  return out;
}

}  // namespace qor_test
