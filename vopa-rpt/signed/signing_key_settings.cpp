#include "signed/signing_key_settings.h"

#include "text/hex.h"

// The build hands in its public keys as hexadecimal text of their key blobs,
// e.g. -DQOR_RELEASE_SIGNATURE_KEY_HEX="\"0200...\"". A build without them
// trusts no key until the settings supply one.
#ifndef QOR_RELEASE_SIGNATURE_KEY_HEX
#define QOR_RELEASE_SIGNATURE_KEY_HEX ""
#endif
#ifndef QOR_DEVELOPMENT_SIGNATURE_KEY_HEX
#define QOR_DEVELOPMENT_SIGNATURE_KEY_HEX ""
#endif

// Two digits per byte (sizeof counts the terminating NUL).
static_assert(sizeof(QOR_RELEASE_SIGNATURE_KEY_HEX) % 2 == 1, "odd number of hexadecimal digits");
static_assert(sizeof(QOR_DEVELOPMENT_SIGNATURE_KEY_HEX) % 2 == 1, "odd number of hexadecimal digits");

namespace vopa {

namespace {

std::string from_hex(const char* digits) {
  std::string key = digits;
  riro::dehexcode(key);
  return key;
}

std::string or_default(const std::string& setting, std::string built_in) {
  return setting.empty() ? built_in : setting;
}

}  // namespace

std::string built_in_release_key() { return from_hex(QOR_RELEASE_SIGNATURE_KEY_HEX); }

std::string built_in_development_key() { return from_hex(QOR_DEVELOPMENT_SIGNATURE_KEY_HEX); }

trusted_keys make_trusted_keys(const signing_key_settings& settings, build_kind kind) {
  trusted_keys keys;
  keys.release = or_default(settings.release_key, built_in_release_key());
  if (kind == build_kind::development || settings.accept_development_key == "true")
    keys.development = or_default(settings.development_key, built_in_development_key());
  return keys;
}

}  // namespace vopa
