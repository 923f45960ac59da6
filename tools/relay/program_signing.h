#pragma once

#include <set>
#include <string>

namespace standin {

// A program in the signed-parts form a client asks for with
// "use_signed_format": the file cut into chunks of `chunk_bytes`, each sent
// as its bytes or, when its MD5 is in `client_md5s`, as the MD5 alone; and
// a PKCS#1 v1.5 signature by the PEM private key over the bare SHA-512 of
// the file. Throws vopa::exception when the key cannot sign.
std::string signed_program(const std::string& file, const std::set<std::string>& client_md5s,
                           const std::string& key_pem, std::size_t chunk_bytes = 64 * 1024);

// The size of a new signing key: that of the keys the client ships, whose
// key blobs are 519 bytes.
constexpr unsigned program_signing_bits = 4096;

// A new RSA signing key of program_signing_bits, as PEM. Throws
// vopa::exception when mbed TLS fails.
std::string make_program_signing_key();

// The public part of the PEM private RSA key in the client's key blob form
// (what the grid setting "key_ss" holds): a 16-bit big-endian length and
// the modulus, then the same for the public exponent. Throws
// vopa::exception when the key does not parse or is not RSA.
std::string key_ss_blob_of(const std::string& key_pem);

}  // namespace standin
