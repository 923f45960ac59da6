#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

#include <string>

namespace standin {

// The mbed TLS pieces the relay's RSA keys share: the TLS CA and leaf
// (relay_credentials.h) and the program signing key (program_signing.h).

// Throws vopa::exception naming the step, with mbed TLS's text, when code
// is not 0.
void check_mbedtls(const char* step, int code);

// mbed TLS's random generator, seeded from the system's entropy.
class random_source {
 public:
  random_source();
  ~random_source();
  random_source(const random_source&) = delete;
  random_source& operator=(const random_source&) = delete;

  mbedtls_ctr_drbg_context* drbg() { return &m_drbg; }

 private:
  void release();
  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
};

// An mbed TLS key, freed on every way out.
struct key_holder {
  mbedtls_pk_context pk;
  key_holder() { mbedtls_pk_init(&pk); }
  ~key_holder() { mbedtls_pk_free(&pk); }
  key_holder(const key_holder&) = delete;
  key_holder& operator=(const key_holder&) = delete;

  // Parses a PEM private key; throws when it does not parse.
  void parse(const std::string& pem);
  // The RSA context; throws when the key is not RSA.
  mbedtls_rsa_context& rsa();
};

// Makes a new RSA key of `bits` with the exponent 65537 in pk (set up
// here) and returns its PEM form.
std::string make_rsa_key(mbedtls_pk_context& pk, random_source& random, unsigned bits);

}  // namespace standin
