/*
 * Picks the key by the role the file names; an empty key returns false before any signature is
 * decoded.
 */
#include "signed/trusted_keys.h"

#include "signed/signed_key_value_file.h"

namespace vopa {

bool kv_verify_trusted(const trusted_keys& keys, const std::map<std::string, std::string>& entries,
                       const std::string* payload) {
  const std::string& key = keys.for_role(kv_verify_get_key(entries));
  return !key.empty() && kv_verify(key, entries, payload);
}

}  // namespace vopa
