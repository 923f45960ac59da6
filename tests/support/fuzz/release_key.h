#pragma once

#include <string>

namespace qor::fuzz {

// A 1024-bit release key in the key blob form (16-bit length and modulus,
// 16-bit length and exponent 65537) for the targets that check signatures;
// the seeds of the signed key-value file target are signed with it.
std::string release_key();

}  // namespace qor::fuzz
