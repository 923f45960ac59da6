/*
 * Collects random bytes one generator draw at a time, reserving the full length before the first
 * append.
 */
#include "text/random_bytes.h"

#include "runtime/random.h"

namespace riro {

std::string get_random_bytes(int count) {
  std::string bytes;
  if (count <= 0) return bytes;
  bytes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(vopa::rand() & 0xFF);
  return bytes;
}

}  // namespace riro
