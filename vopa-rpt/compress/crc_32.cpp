/*
 * Feeds one piece to zlib's crc32 and stores the running value back.
 */
#include "compress/crc_32.h"

#include <zlib.h>

namespace vopa {

void update_crc_32(unsigned int& crc, const char* data, int length) {
  // A negative length would become a huge uInt below.
  if (length <= 0) return;
  crc = static_cast<unsigned int>(
      crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

}  // namespace vopa
