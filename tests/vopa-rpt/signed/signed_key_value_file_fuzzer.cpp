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
#include "support/fuzz/release_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vopa::trusted_keys keys{qor::fuzz::release_key(), ""};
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
