#include "crypto/rsa_verify.h"

#include <cstddef>

namespace {

// Reads one length-prefixed big number into x; false on any shortfall.
bool read_number(mbedtls_mpi& x, const unsigned char*& p, const unsigned char* end) {
  if (end - p < 2) return false;
  size_t n = (static_cast<size_t>(p[0]) << 8) | p[1];
  p += 2;
  if (static_cast<size_t>(end - p) < n) return false;
  if (mbedtls_mpi_read_binary(&x, p, n) != 0) return false;
  p += n;
  return true;
}

}  // namespace

bool verify_rsa_read(mbedtls_rsa_context& rsa, const unsigned char* key, int key_length) {
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  const unsigned char* p = key;
  const unsigned char* end = key_length > 0 && key ? key + key_length : key;
  if (!read_number(rsa.N, p, end) || !read_number(rsa.E, p, end) ||
      mbedtls_mpi_cmp_int(&rsa.N, 0) <= 0) {
    mbedtls_rsa_free(&rsa);
    return false;
  }
  rsa.len = mbedtls_mpi_size(&rsa.N);
  return true;
}

bool verify_rsa(const unsigned char* key, int key_length, const unsigned char* signature,
                int signature_length, const unsigned char* hash, int hash_length) {
  mbedtls_rsa_context rsa;
  if (!verify_rsa_read(rsa, key, key_length)) return false;
  bool valid = signature && hash && hash_length >= 0 &&
               signature_length >= 0 && static_cast<size_t>(signature_length) == rsa.len &&
               mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC,
                                        MBEDTLS_MD_NONE, static_cast<unsigned>(hash_length), hash,
                                        signature) == 0;
  mbedtls_rsa_free(&rsa);
  return valid;
}
