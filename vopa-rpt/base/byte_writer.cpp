/*
 * Builds and throws the writer's two errors, adding the sizes involved to the text, as in ": no
 * room for 4 bytes, 3 left".
 */
#include "base/byte_writer.h"

#include "base/exception.h"

namespace vopa {

void byte_writer::no_room(std::size_t n, std::size_t left) {
  exception e = exception::function("byte_writer");
  e.stream() << ": no room for " << n << " bytes, " << left << " left";
  throw e;
}

void byte_writer::too_long(std::size_t size, std::size_t length_bytes) {
  exception e = exception::function("byte_writer");
  e.stream() << ": a field of " << size << " bytes is too long for a " << length_bytes
             << "-byte length";
  throw e;
}

}  // namespace vopa
