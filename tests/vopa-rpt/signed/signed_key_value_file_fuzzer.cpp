// A signed key-value file from outside: its text part either reads or
// throws for a bad line; the entries written again read back the same; and
// checking the signature against a fixed trusted key gives an answer or
// throws the Base64 error, whatever the signature holds. A file holding a
// NUL byte is read with its payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "base/exception.h"
#include "base/key_value.h"
#include "signed/signed_key_value_file.h"
#include "signed/trusted_keys.h"
#include "text/hex.h"

namespace {

// A 1024-bit release key in the key blob form: 16-bit length and modulus,
// 16-bit length and exponent 65537. A seed of the corpus is signed with it.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vopa::trusted_keys keys{release_key(), ""};
  const std::string content(reinterpret_cast<const char*>(data), size);
  const bool has_payload = std::memchr(content.data(), '\0', content.size()) != nullptr;

  std::map<std::string, std::string> entries;
  std::string payload;
  try {
    vopa::kv_load_content(content, entries, has_payload ? &payload : nullptr);
  } catch (const vopa::exception&) {
    return 0;
  }

  std::map<std::string, std::string> again;
  parse_map(again, join_map(entries));
  if (again != entries) __builtin_trap();

  try {
    vopa::kv_verify_trusted(keys, entries, has_payload ? &payload : nullptr);
  } catch (const vopa::exception&) {
  }
  return 0;
}
