#include "packet/vint.h"

#include <cstdint>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/exception.h"

namespace vopa {

void vint_push(netbuf& buf, unsigned long long value, bool at_end) {
  char bytes[max_leb128_size];
  byte_writer writer(bytes, sizeof bytes);
  writer.write_leb128(value);
  const int n = static_cast<int>(writer.written());
  if (at_end) {
    buf.append(bytes, n);
  } else {
    buf.prepend(bytes, n);
  }
}

bool vint_read_front(const netbuf& buf, unsigned long long& value, int& length) {
  // The longest number fits the first bytes, wherever the pieces end.
  char bytes[max_leb128_size];
  byte_reader reader(bytes, static_cast<std::size_t>(buf.copy_front(bytes, max_leb128_size)));
  const std::size_t available = reader.remaining();
  std::uint64_t decoded = 0;
  switch (reader.read_leb128(decoded)) {
    case leb128_read::ok:
      value = decoded;
      length = static_cast<int>(available - reader.remaining());
      return true;
    case leb128_read::truncated:
      return false;
    case leb128_read::too_long:
      break;
  }
  throw exception::function("vint_read_front");
}

bool vint_pop_front(netbuf& buf, unsigned long long& value) {
  int length = 0;
  if (!vint_read_front(buf, value, length)) return false;
  buf.erase_front(length);
  return true;
}

}  // namespace vopa
