#pragma once

#include <map>
#include <string>

namespace vopa {

// The public keys (RSA key blobs) that signed key-value files are checked
// against, one per role a file can name in its "signature_key" entry. An
// empty key means the program trusts no key in that role: every file that
// names it is refused. A file only picks the role; which key stands behind
// it is decided here, never by the file.
struct trusted_keys {
  std::string release;      // for files without "signature_key", or any other value
  std::string development;  // for files with "signature_key=development"

  // The key for a role as kv_verify_get_key reports it (1: development).
  const std::string& for_role(int role) const { return role == 1 ? development : release; }
};

// True when the file's signature verifies under the trusted key of the role
// the file names; false when that role has no trusted key, when there is no
// "signature" entry or when it does not verify. A "signature" that is not
// Base64 throws the decoder's exception, as kv_verify does.
bool kv_verify_trusted(const trusted_keys& keys, const std::map<std::string, std::string>& entries,
                       const std::string* payload);

}  // namespace vopa
