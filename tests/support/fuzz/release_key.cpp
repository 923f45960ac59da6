/*
 * Keeps the key as hex text and decodes it on each call: 4 + 256 + 10 digits make a blob of 135
 * bytes.
 */
#include "release_key.h"

#include "text/hex.h"

namespace qor::fuzz {

std::string release_key() {
  std::string blob =
      "0080"
      "ade1734a4fc135585ee43f8d573c0a9fb9cd584fe026e737e840991e4e59b01d"
      "367a66f98cdba20b3a7a0ac097a833fc3af566455d41380c08dc3764249a985b"
      "de7dea9c4ce7d68999a846c86d09d5067f416c8d7a6fca44030fa5340794b94c"
      "1f41e19a4f9a0ba6d9affe3ff46e292d17ea2dc20256c1ee3c1dcc0e2a777a49"
      "0003010001";
  riro::dehexcode(blob);
  return blob;
}

}  // namespace qor::fuzz
