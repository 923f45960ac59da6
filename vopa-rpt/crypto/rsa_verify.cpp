/*
 * Checks RSA signatures against public keys held in a compact blob. verify_rsa loads the blob
 * through verify_rsa_read, compares lengths, lets mbed TLS do the check and frees the context on
 * both results.
 */
#include "crypto/rsa_verify.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_reader.h"

namespace {

// Reads one length-prefixed big number into x; false on any shortfall.
bool read_number(mbedtls_mpi& x, vopa::byte_reader& blob) {
  std::string_view number;
  return blob.read_prefixed<std::uint16_t>(number, vopa::byte_order::big) &&
         mbedtls_mpi_read_binary(&x, reinterpret_cast<const unsigned char*>(number.data()),
                                 number.size()) == 0;
}

}  // namespace

bool verify_rsa_read(mbedtls_rsa_context& rsa, const unsigned char* key, int key_length) {
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  // A null key or a length of zero or less becomes an empty blob, on which the first read fails.
  vopa::byte_reader blob(key, key_length > 0 && key ? static_cast<std::size_t>(key_length) : 0);
  if (!read_number(rsa.N, blob) || !read_number(rsa.E, blob) ||
      mbedtls_mpi_cmp_int(&rsa.N, 0) <= 0) {
    mbedtls_rsa_free(&rsa);
    return false;
  }
  // The numbers are written straight into the context, so its length must be set by hand; a
  // 2048-bit modulus gives 256.
  rsa.len = mbedtls_mpi_size(&rsa.N);
  return true;
}

bool verify_rsa(const unsigned char* key, int key_length, const unsigned char* signature,
                int signature_length, const unsigned char* hash, int hash_length) {
  mbedtls_rsa_context rsa;
  if (!verify_rsa_read(rsa, key, key_length)) return false;
  // mbed TLS reads rsa.len signature bytes without being told the buffer's size, so the lengths
  // must match first.
  bool valid = signature && hash && hash_length >= 0 &&
               signature_length >= 0 && static_cast<size_t>(signature_length) == rsa.len &&
               mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC,
                                        MBEDTLS_MD_NONE, static_cast<unsigned>(hash_length), hash,
                                        signature) == 0;
  mbedtls_rsa_free(&rsa);
  return valid;
}
