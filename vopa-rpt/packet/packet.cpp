#include "packet/packet.h"

#include "base/exception.h"

namespace vopa {

const char packet_parse_e[] = "error parsing packet";
const char packet_number_too_big_e[] = "number too big to be stored in native variable";

void throw_packet_parse_error() { throw exception(packet_parse_e); }

void throw_packet_number_too_big() { throw exception(packet_number_too_big_e); }

namespace packet_io {

void append(std::string& c, const netbuf& bytes) {
  for (netbuf::iterator piece(bytes); piece.valid(); piece.next()) {
    const char* data = nullptr;
    int length = 0;
    piece.get(data, length);
    c.append(data, static_cast<std::size_t>(length));
  }
}

unsigned char take_last(netbuf& c) {
  char last = 0;
  if (c.take_back(&last, 1) != 1) throw_packet_parse_error();
  return static_cast<unsigned char>(last);
}

void take_last(netbuf& c, std::string& out, std::size_t n) {
  out.resize(n);
  c.take_back(out.data(), static_cast<int>(n));
}

void take_last(netbuf& c, netbuf& out, std::size_t n) {
  int length = static_cast<int>(n);
  netbuf tail(c, c.size() - length, length);
  c.erase_back(length);
  out.swap(tail);
}

void take_last(std::string& c, netbuf& out, std::size_t n) {
  netbuf tail = netbuf::from_buffer(c.data() + c.size() - n, static_cast<int>(n));
  c.resize(c.size() - n);
  out.swap(tail);
}

}  // namespace packet_io
}  // namespace vopa
