#include "packet/vint.h"

#include <cstdint>

#include "base/exception.h"

namespace vopa {

namespace {

constexpr int max_vint_bytes = 10;

}  // namespace

void vint_push(netbuf& buf, unsigned long long value, bool at_end) {
  char bytes[max_vint_bytes];
  int n = 0;
  do {
    unsigned char group = value & 0x7f;
    value >>= 7;
    bytes[n++] = static_cast<char>(value != 0 ? group | 0x80 : group);
  } while (value != 0);
  if (at_end) {
    buf.append(bytes, n);
  } else {
    buf.prepend(bytes, n);
  }
}

bool vint_read_front(const netbuf& buf, unsigned long long& value, int& length) {
  std::uint64_t decoded = 0;
  int position = 0;
  for (netbuf::iterator piece(buf); piece.valid(); piece.next()) {
    const char* data = nullptr;
    int size = 0;
    piece.get(data, size);
    for (int i = 0; i < size; ++i) {
      unsigned char byte = static_cast<unsigned char>(data[i]);
      // Shifted by 63, the tenth byte keeps only its lowest bit.
      decoded |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * position);
      ++position;
      if ((byte & 0x80) == 0) {
        value = decoded;
        length = position;
        return true;
      }
      if (position == max_vint_bytes) throw exception::function("vint_read_front");
    }
  }
  return false;
}

bool vint_pop_front(netbuf& buf, unsigned long long& value) {
  int length = 0;
  if (!vint_read_front(buf, value, length)) return false;
  buf.erase_front(length);
  return true;
}

}  // namespace vopa
