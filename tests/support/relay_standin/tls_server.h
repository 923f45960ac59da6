#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstddef>
#include <string>

namespace standin {

// The server side of TLS for the stand-in's TLS port: one mbed TLS
// configuration holding the certificate, its key and DH parameters, shared
// read-only by every connection. The clients under test do not verify the
// certificate, so any certificate with a key will do.
class tls_server {
 public:
  // Throws vopa::exception when the PEM texts cannot be read.
  tls_server(const std::string& certificate_pem, const std::string& key_pem);
  ~tls_server();
  tls_server(const tls_server&) = delete;
  tls_server& operator=(const tls_server&) = delete;

  const mbedtls_ssl_config* configuration() const { return &m_configuration; }

 private:
  void release();

  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_random;
  mbedtls_x509_crt m_certificate;
  mbedtls_pk_context m_key;
  mbedtls_ssl_config m_configuration;
};

// One server-side TLS session over a non-blocking socket that the caller
// owns and waits on. Every call returns at once.
class tls_session {
 public:
  enum class status { ok, want_read, want_write, closed };
  struct result {
    status state;
    std::size_t bytes;  // bytes read or written when state is ok
  };

  // Throws vopa::exception when mbed TLS cannot set the session up.
  tls_session(const tls_server& server, int fd);
  ~tls_session();
  tls_session(const tls_session&) = delete;
  tls_session& operator=(const tls_session&) = delete;

  // ok once the handshake is over; closed when it failed.
  status handshake();
  // ok with at least one byte, or closed on close-notify, end of stream or
  // error.
  result read(char* data, std::size_t size);
  result write(const char* data, std::size_t size);

 private:
  static result map(int code);

  int m_fd;
  mbedtls_ssl_context m_ssl;
};

}  // namespace standin
