#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "netbuf/netbuf.h"

// Bytes written as hexadecimal pairs ("2c 01 02"), and the carriers a
// packet case runs on: a plain string, a netbuf in one piece and a netbuf
// with one piece per byte (every read crosses pieces).
namespace packet_test {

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

struct string_carrier {
  using type = std::string;
  static type make(const std::string& data) { return data; }
  static std::string contents(const type& c) { return c; }
};

struct netbuf_carrier {
  using type = vopa::netbuf;
  static type make(const std::string& data) { return vopa::netbuf::from_string(data); }
  static std::string contents(const type& c) { return c.to_string(); }
};

struct split_netbuf_carrier {
  using type = vopa::netbuf;
  static type make(const std::string& data) {
    vopa::netbuf out;
    for (char c : data) out.append(vopa::netbuf::from_buffer(&c, 1));
    return out;
  }
  static std::string contents(const type& c) { return c.to_string(); }
};

}  // namespace packet_test
