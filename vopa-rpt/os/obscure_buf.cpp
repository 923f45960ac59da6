/*
 * Masks a buffer with a running byte counter that starts at the seed.
 */
#include "os/obscure_buf.h"

namespace riro {

std::string obscure_buf(const void* bytes, int length, unsigned char seed) {
  if (length <= 0) return "";
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out(static_cast<std::size_t>(length), '\0');
  // Being one byte wide, it wraps after 255: with seed 254 the third byte is combined with 0.
  unsigned char counter = seed;
  for (std::size_t i = 0; i < out.size(); ++i, ++counter)
    out[i] = static_cast<char>(in[i] ^ counter);
  return out;
}

}  // namespace riro
