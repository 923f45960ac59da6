/*
 * Wraps an mbed TLS certificate chain and private key so that a parse leaves either a complete
 * object or, when it throws, a structure that was freed and initialised again, ready for another
 * try.
 */
#include "tls/xyssl_credentials.h"

#include "base/exception.h"

namespace vopa {
namespace {

// mbed TLS recognises PEM only with the terminating NUL counted.
const unsigned char* text_bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

}  // namespace

xyssl_x509::xyssl_x509() { mbedtls_x509_crt_init(&m_chain); }

xyssl_x509::~xyssl_x509() {
  if (m_parsed) mbedtls_x509_crt_free(&m_chain);
}

void xyssl_x509::parse(const std::string& text) {
  if (mbedtls_x509_crt_parse(&m_chain, text_bytes(text), text.size() + 1) != 0) {
    // A partial success leaves parsed certificates in the chain.
    mbedtls_x509_crt_free(&m_chain);
    mbedtls_x509_crt_init(&m_chain);
    throw exception::function("parse");
  }
  m_parsed = true;
}

xyssl_rsa::xyssl_rsa() { mbedtls_pk_init(&m_key); }

xyssl_rsa::~xyssl_rsa() {
  if (m_parsed) mbedtls_pk_free(&m_key);
}

void xyssl_rsa::parse(const std::string& key, const std::string& password) {
  const unsigned char* pwd = password.empty() ? nullptr : text_bytes(password);
  // The key length counts the NUL but the password length does not: a key text of 1700 characters
  // is passed as 1701, a password of 8 as 8.
  if (mbedtls_pk_parse_key(&m_key, text_bytes(key), key.size() + 1, pwd, password.size()) != 0) {
    mbedtls_pk_free(&m_key);
    mbedtls_pk_init(&m_key);
    throw exception::function("parse");
  }
  m_parsed = true;
}

}  // namespace vopa
