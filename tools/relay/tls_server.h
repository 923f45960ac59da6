#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstddef>
#include <string>

#include "tools/relay/byte_layer.h"
#include "tools/relay/relay_credentials.h"

namespace standin {

// The server side of TLS: one mbed TLS configuration holding the relay's
// certificate chain (its leaf, then the CA that signed it), the leaf's key
// and DH parameters, shared read-only by every connection.
class tls_server {
 public:
  // Throws vopa::exception when the PEM texts cannot be read.
  explicit tls_server(const relay_credentials& credentials);
  ~tls_server();
  tls_server(const tls_server&) = delete;
  tls_server& operator=(const tls_server&) = delete;

  const mbedtls_ssl_config* configuration() const { return &m_configuration; }

 private:
  void release();

  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_random;
  mbedtls_x509_crt m_chain;
  mbedtls_pk_context m_key;
  mbedtls_ssl_config m_configuration;
};

// One server-side TLS session over the layer below it (the socket, or the
// plaintext of an outer TLS session). Bytes already read from that layer
// while the stream was being classified are handed in and read first.
class tls_session final : public byte_layer {
 public:
  // Throws vopa::exception when mbed TLS cannot set the session up.
  tls_session(const tls_server& server, byte_layer& below, std::string already_read);
  ~tls_session() override;
  tls_session(const tls_session&) = delete;
  tls_session& operator=(const tls_session&) = delete;

  // ok once the handshake is over; closed when it failed.
  status handshake();
  // ok with at least one byte, or closed on close-notify, end of stream or
  // error.
  result read(char* data, std::size_t size) override;
  result write(const char* data, std::size_t size) override;

 private:
  static int send_bytes(void* context, const unsigned char* data, size_t size);
  static int receive_bytes(void* context, unsigned char* data, size_t size);
  static result map(int code);

  byte_layer& m_below;
  std::string m_unread;
  mbedtls_ssl_context m_ssl;
};

}  // namespace standin
