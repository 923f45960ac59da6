#pragma once

#include <string>

#include "signed/trusted_keys.h"

namespace vopa {

// How this program was built. A development build trusts the development
// key by itself; a release build only when the setting below allows it.
enum class build_kind { release, development };

// The settings-store keys that decide which keys are trusted. They belong in
// the system-wide location only: a setting that the user can write must not
// be able to add trust.
inline constexpr char release_key_setting[] = "signature_keys\\release";
inline constexpr char development_key_setting[] = "signature_keys\\development";
inline constexpr char accept_development_key_setting[] = "signature_keys\\accept_development";

// The values of those settings as read; empty means not set. The keys are
// RSA key blobs byte for byte; accept_development_key is "true" to trust
// the development key, anything else leaves it untrusted.
struct signing_key_settings {
  std::string release_key;
  std::string development_key;
  std::string accept_development_key;
};

// The keys this build was given, which stand in for a key setting that is
// not set; empty when the build was given none (then nothing verifies in
// that role).
std::string built_in_release_key();
std::string built_in_development_key();

// The trusted keys: each key setting, or its built-in key when it is not
// set. The development key is trusted in a development build, or when
// accept_development_key is "true"; otherwise files that name it are
// refused. make_trusted_keys({}, kind) gives the build's defaults.
trusted_keys make_trusted_keys(const signing_key_settings& settings, build_kind kind);

}  // namespace vopa
