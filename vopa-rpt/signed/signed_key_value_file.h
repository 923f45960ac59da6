#pragma once

#include <map>
#include <string>

// Signed key-value files: 'key=value' lines, optionally a NUL byte and a
// binary payload, signed as a whole with RSA over SHA-512. Plug-in packages
// are such files.
//
// The signature covers a text rebuilt from the parsed entries, so line
// order, blanks around keys and values, empty lines and line-break styles do
// not matter: every entry except "signature", in key order, as key "=" value
// and a line feed; then, when the file has a payload, one NUL byte and the
// payload.

namespace riro {

// The value stored under key, or null; looks entries up without copying
// their values.
template <class Map>
const typename Map::mapped_type* take_r(const Map& entries, const char* key) {
  const auto found = entries.find(key);
  return found == entries.end() ? nullptr : &found->second;
}

}  // namespace riro

namespace vopa {

// Parses the text part (up to the first NUL byte) into entries with
// parse_map. When payload is given, content must hold a NUL byte and
// *payload receives everything after the first one; otherwise the function
// exception "kv_load_content" is thrown. Lines without '=' or with an empty
// key throw for "parse_map_line".
void kv_load_content(const std::string& content, std::map<std::string, std::string>& entries,
                     std::string* payload);

// Maps the file read-only, copies its bytes and goes on as kv_load_content.
// A file that cannot be opened or mapped throws the mapping's error.
void kv_load_file(const std::string& path, std::map<std::string, std::string>& entries,
                  std::string* payload);

// Which key the file names in its "signature_key" entry: 1 for exactly
// "development", 0 (the release key) for any other value or none.
int kv_verify_get_key(const std::map<std::string, std::string>& entries);

// True when the Base64 "signature" entry is a valid signature of the signed
// text (with the payload when one is given) under the key blob. False
// without a "signature" entry or when it does not verify; a "signature" that
// is not Base64 throws the decoder's exception.
//
// This checks against whatever key it is handed; use kv_verify_trusted
// (trusted_keys.h) to check a file against the keys the program trusts.
bool kv_verify(const std::string& key_blob, const std::map<std::string, std::string>& entries,
               const std::string* payload);

}  // namespace vopa
