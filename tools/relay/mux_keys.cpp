/*
 * Adds to a key map a hash over its own packed form.
 */
#include "tools/relay/mux_keys.h"

#include <mbedtls/sha256.h>

#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {

std::map<std::string, std::string> connection_keys_with_hash(
    std::map<std::string, std::string> keys) {
  // A "key_hash" passed in would alter the digest, so it goes before packing; a map that already
  // has its hash gets the same one again.
  keys.erase("key_hash");
  std::string packed;
  vopa::vopa_packet<std::map<std::string, std::string>>::push(packed, keys);
  unsigned char digest[32];
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), digest,
                     0);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    // High half first: 0xAF becomes "af".
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  keys["key_hash"] = text;
  return keys;
}

}  // namespace standin
