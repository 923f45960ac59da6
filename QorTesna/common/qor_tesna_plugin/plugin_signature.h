#pragma once

#include <optional>
#include <string>

#include "qor_tesna_plugin/plugin_package.h"
#include "signed/signing_key_settings.h"
#include "signed/trusted_keys.h"

namespace qor_tesna {

// Which packages this program accepts: only those signed with a key it
// trusts, checked on the very bytes that are then unpacked.

// This build's kind: development, unless it was configured as a release
// build (QOR_TESNA_RELEASE_BUILD).
vopa::build_kind plugin_build_kind();

// The keys plug-in packages are checked against: the system-location
// settings "signature_keys\release" and "signature_keys\development" or the
// build's keys, the development key only in a development build or with
// "signature_keys\accept_development" set to "true". Settings a user can
// write never add trust.
vopa::trusted_keys plugin_trusted_keys(vopa::build_kind kind);

// The full name: "name", "_", "version", every "." then replaced by "_".
std::string plugin_package_full_name(const plugin_values& values);

// Whether the package may be used: its name, version and platform (and
// "lib" when given) are plain file names, its "signature" is the expected
// one when one is expected, and it verifies under the trusted key of the
// role it names. A refusal appends one line ending in CR LF to error_text
// that says why; a signature that is not Base64 is an invalid one.
bool plugin_package_usable(const plugin_values& values, const std::string& payload,
                           const std::string& expected_signature, const vopa::trusted_keys& keys,
                           std::string& error_text);

// Reads the package (a file when from_file, else source itself) and checks
// it as above. No package when it cannot be read or parsed (nothing is
// added to error_text) or when it is refused.
std::optional<plugin_package> prepare_plugin_package(const std::string& source, bool from_file,
                                                     const std::string& expected_signature,
                                                     std::string& error_text,
                                                     const vopa::trusted_keys& keys);

}  // namespace qor_tesna
