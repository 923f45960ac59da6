/*
 * Wraps the mbed TLS steps for seeding a random generator and for parsing or making RSA keys.
 * Failing library calls go through check_mbedtls(), which turns their codes into exceptions, so
 * callers need not test results.
 */
#include "tools/relay/rsa_keys.h"

#include <mbedtls/error.h>
#include <mbedtls/rsa.h>

#include <vector>

#include "base/exception.h"

namespace standin {

void check_mbedtls(const char* step, int code) {
  if (code == 0) return;
  char text[200];
  mbedtls_strerror(code, text, sizeof text);
  vopa::exception e = vopa::exception::function(step);
  e.stream() << ": " << text;
  throw e;
}

random_source::random_source() {
  mbedtls_entropy_init(&m_entropy);
  mbedtls_ctr_drbg_init(&m_drbg);
  const int code = mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, nullptr, 0);
  if (code != 0) {
    // The destructor does not run when a constructor throws, so the contexts are freed here first.
    release();
    check_mbedtls("mbedtls_ctr_drbg_seed", code);
  }
}

random_source::~random_source() { release(); }

void random_source::release() {
  // The generator goes first, as it was seeded with a pointer to the entropy context.
  mbedtls_ctr_drbg_free(&m_drbg);
  mbedtls_entropy_free(&m_entropy);
}

void key_holder::parse(const std::string& pem) {
  check_mbedtls("mbedtls_pk_parse_key",
                mbedtls_pk_parse_key(&pk, reinterpret_cast<const unsigned char*>(pem.c_str()),
                                     pem.size() + 1, nullptr, 0));
}

mbedtls_rsa_context& key_holder::rsa() {
  if (mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA) throw vopa::exception("the key is not an RSA key");
  return *mbedtls_pk_rsa(pk);
}

std::string make_rsa_key(mbedtls_pk_context& pk, random_source& random, unsigned bits) {
  constexpr int exponent = 65537;
  // Needs pk initialised but not yet set up, as a fresh key_holder has it.
  check_mbedtls("mbedtls_pk_setup", mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)));
  check_mbedtls("mbedtls_rsa_gen_key", mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random,
                                                           random.drbg(), bits, exponent));
  std::vector<unsigned char> pem(16000);
  check_mbedtls("mbedtls_pk_write_key_pem", mbedtls_pk_write_key_pem(&pk, pem.data(), pem.size()));
  // The PEM text is null-terminated, so the string ends there and not at the buffer's 16000 bytes.
  return reinterpret_cast<const char*>(pem.data());
}

}  // namespace standin
