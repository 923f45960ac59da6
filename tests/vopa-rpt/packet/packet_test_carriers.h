#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "support/hex_text.h"

// Bytes written as hexadecimal pairs ("2c 01 02"), and the carriers a
// packet case runs on: a plain string, a netbuf in one piece and a netbuf
// with one piece per byte (every read crosses pieces).
namespace packet_test {

using qor_test::bytes;
using qor_test::hex;

// Where a buffer's first piece starts: shows whether bytes were shared.
inline const char* first_piece(const vopa::netbuf& b) {
  vopa::netbuf::iterator it(b);
  const char* data = nullptr;
  int length = 0;
  it.get(data, length);
  return data;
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
