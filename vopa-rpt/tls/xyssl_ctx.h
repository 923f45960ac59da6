#pragma once

#include <mbedtls/ssl.h>

#include <string>

#include "runtime/object.h"
#include "tls/xyssl_credentials.h"

namespace vopa {

// The TLS layer's module initialiser; there is nothing to set up.
void init_ssl(bool);

// The configuration and the state of exactly one TLS connection. Every
// connection gets a fresh context; it is never shared between two
// connections. The owner of the connection installs its transport on
// connection() with mbedtls_ssl_set_bio (no time-out receive hook) before the
// first handshake call, then drives it through a vopa::xyssl session.
//
// The hooks follow mbed TLS's convention: send returns the bytes it took,
// MBEDTLS_ERR_SSL_WANT_WRITE or MBEDTLS_ERR_NET_SEND_FAILED; receive returns
// the bytes it delivered (never 0), MBEDTLS_ERR_SSL_WANT_READ or
// MBEDTLS_ERR_NET_RECV_FAILED.
class xyssl_ctx {
 public:
  // The default configuration: session tickets on, the certificate profile
  // and cipher-suite list of this engine, DH primes of 512 bits and more,
  // peer verification required, random bytes from the crypto module.
  // Throws the file-and-line exception "xyssl_ctx" when mbed TLS refuses
  // its defaults.
  xyssl_ctx();
  ~xyssl_ctx();
  xyssl_ctx(const xyssl_ctx&) = delete;
  xyssl_ctx& operator=(const xyssl_ctx&) = delete;

  // Trusts the certificates of ca_text (PEM or DER) and expects the peer to
  // carry host_name (empty: no name check). A parse failure throws the
  // function exception "parse" and changes nothing.
  void use_trusted_ca(const std::string& ca_text, const std::string& host_name);
  void use_trusted_ca(object<xyssl_x509> ca, const std::string& host_name);

  // true (the default): the peer's certificate is required and must verify;
  // false: no certificate is checked or, on a server, requested.
  void set_verify_peer(bool verify);

  // The own certificate chain and its private key. One PEM text holding both
  // may be given as cert_text and key_text. A parse failure throws the
  // function exception "parse" and changes nothing.
  void use_cert(const std::string& cert_text, const std::string& key_text,
                const std::string& password);
  void use_cert(object<xyssl_x509> cert, object<xyssl_rsa> key);

  // Diffie-Hellman parameters (PEM or DER) for the DHE suites of a server.
  // Failure throws the function exception "use_dh" and changes nothing.
  void use_dh(const std::string& text);

  mbedtls_ssl_config& configuration() { return m_configuration; }
  mbedtls_ssl_context& connection() { return m_connection; }
  // Size in bytes of the Diffie-Hellman prime of the handshake; 0 for none.
  int dh_size() const { return m_dh_size; }
  void set_dh_size(int bytes) { m_dh_size = bytes; }
  const std::string& host_name() const { return m_host_name; }

 private:
  mbedtls_ssl_config m_configuration;
  mbedtls_ssl_context m_connection;
  int m_dh_size = 0;
  object<xyssl_x509> m_own_cert;
  object<xyssl_x509> m_trusted_ca;
  object<xyssl_rsa> m_private_key;
  std::string m_host_name;
};

}  // namespace vopa
