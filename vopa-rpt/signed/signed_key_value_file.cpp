/*
 * Splits a signed file into entries and payload, then checks its signature over a text rebuilt
 * from those entries. The payload pointer must be null or set alike in loading and verifying,
 * because it decides whether the NUL byte and payload are hashed.
 */
#include "signed/signed_key_value_file.h"

#include <climits>
#include <cstring>

#include "base/exception.h"
#include "base/key_value.h"
#include "crypto/digest.h"
#include "crypto/rsa_verify.h"
#include "signed/mapped_copy.h"
#include "text/base64.h"

namespace vopa {

namespace {

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

void kv_load_content(const std::string& content, std::map<std::string, std::string>& entries,
                     std::string* payload) {
  const void* nul = std::memchr(content.data(), '\0', content.size());
  // Thrown before parsing, so entries is still untouched in this case.
  if (payload && !nul) throw exception::function("kv_load_content");
  parse_map(entries, content);
  if (payload) {
    // For "a=b", NUL, "XY" the NUL is at offset 3, start is 4 and the payload is "XY". A NUL as
    // the last byte gives an empty payload.
    const std::size_t start = static_cast<const char*>(nul) - content.data() + 1;
    payload->assign(content, start, std::string::npos);
  }
}

void kv_load_file(const std::string& path, std::map<std::string, std::string>& entries,
                  std::string* payload) {
  kv_load_content(copy_mapped_file(path), entries, payload);
}

int kv_verify_get_key(const std::map<std::string, std::string>& entries) {
  const std::string* key = riro::take_r(entries, "signature_key");
  return key && *key == "development" ? 1 : 0;
}

bool kv_verify(const std::string& key_blob, const std::map<std::string, std::string>& entries,
               const std::string* payload) {
  const std::string* encoded = riro::take_r(entries, "signature");
  if (!encoded) return false;
  std::string signature = *encoded;
  riro::decode_base64(signature, riro::base64_encoding);
  // verify_rsa takes int lengths; nothing that large can be a signature.
  if (signature.size() > INT_MAX || key_blob.size() > INT_MAX) return false;

  // The signature cannot cover itself, so it is left out; "signature_key" stays in, so changing
  // the named role changes the hash.
  std::map<std::string, std::string> signed_entries = entries;
  signed_entries.erase("signature");
  std::string text = join_map(signed_entries);
  // An empty payload still adds the NUL, so it hashes differently from a null one.
  if (payload) text.push_back('\0');

  riro::sha512 digest;
  digest.update(text.data(), text.size());
  if (payload) digest.update(payload->data(), payload->size());
  const std::string hash = digest.finish();

  return verify_rsa(bytes_of(key_blob), static_cast<int>(key_blob.size()), bytes_of(signature),
                    static_cast<int>(signature.size()), bytes_of(hash),
                    static_cast<int>(hash.size()));
}

}  // namespace vopa
