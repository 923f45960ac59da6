#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <string>

namespace vopa {

// A parsed X.509 certificate chain, held through vopa::object so that a TLS
// configuration pointing into it keeps it alive.
class xyssl_x509 {
 public:
  xyssl_x509();
  ~xyssl_x509();
  xyssl_x509(const xyssl_x509&) = delete;
  xyssl_x509& operator=(const xyssl_x509&) = delete;

  // Parses one or more certificates, PEM or DER. Any certificate that fails
  // (even when others parsed) throws the function exception "parse".
  void parse(const std::string& text);

  mbedtls_x509_crt& chain() { return m_chain; }

 private:
  mbedtls_x509_crt m_chain;
  bool m_parsed = false;
};

// A parsed private key (of whatever kind the text holds).
class xyssl_rsa {
 public:
  xyssl_rsa();
  ~xyssl_rsa();
  xyssl_rsa(const xyssl_rsa&) = delete;
  xyssl_rsa& operator=(const xyssl_rsa&) = delete;

  // Parses a private key, PEM or DER; an empty password means none.
  // Failure throws the function exception "parse".
  void parse(const std::string& key, const std::string& password);

  mbedtls_pk_context& key() { return m_key; }

 private:
  mbedtls_pk_context m_key;
  bool m_parsed = false;
};

}  // namespace vopa
