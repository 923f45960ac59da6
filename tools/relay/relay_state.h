#pragma once

#include <string>

#include "tools/relay/relay_credentials.h"

namespace standin {

// The relay's state folder: its CA ("ca.crt", "ca.key") and its leaf
// ("relay.crt", "relay.key"), so that a client's stored pin stays valid from
// one start to the next.
//
// Loads what the folder holds and makes what is missing: a new CA and leaf
// when the CA is missing, a new leaf signed by the kept CA when only the leaf
// is. The folder (and any missing parent) is made with mode 0700; each file
// is written to a temporary file in the folder and renamed into place, keys
// with mode 0600, so a crash never leaves a half-written file. Throws
// vopa::exception when the folder cannot be made or a file can be neither
// read nor written, and when a file there does not parse (it is never
// replaced: that would break the pins).
relay_credentials load_or_make_state(const std::string& folder);

// The key the update services sign programs with (program_signing.h), in
// the state folder as program_signing_key_file (the PEM private key, mode
// 0600), and beside it as program_signing_blob_file its public part in the
// client's key blob form, which tests and users seed as the grid's "key_ss".
// Loads the key, making it when missing; writes the public part when it is
// missing or does not match the key. Returns the PEM. Throws
// vopa::exception as load_or_make_state does, and when the key file does
// not hold an RSA key (it is never replaced).
constexpr const char* program_signing_key_file = "program_signing_key.pem";
constexpr const char* program_signing_blob_file = "program_signing_key.key_ss";
std::string load_or_make_program_signing_key(const std::string& folder);

}  // namespace standin
