/*
 * Wraps mbed TLS for the server side of a connection. A tls_server builds the configuration once,
 * and each tls_session runs one connection on it through the two socket callbacks below. Those
 * turn errno into mbed TLS codes, and map() turns the codes mbed TLS returns into a status, so the
 * caller learns whether to wait for reading or writing and then repeat the call. Setup errors
 * throw, while errors on a running session come back as closed.
 */
#include "support/relay_standin/tls_server.h"

#include <errno.h>
#include <mbedtls/dhm.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <sys/socket.h>

#include "base/exception.h"

namespace standin {
namespace {

const unsigned char dh_prime[] = MBEDTLS_DHM_RFC7919_FFDHE2048_P_BIN;
const unsigned char dh_generator[] = MBEDTLS_DHM_RFC7919_FFDHE2048_G_BIN;

[[noreturn]] void fail(const char* step, int code) {
  char text[200];
  mbedtls_strerror(code, text, sizeof text);
  vopa::exception e = vopa::exception::function(step);
  e.stream() << ": " << text;
  throw e;
}

// For setup calls, which return 0 on success and a negative code on failure.
void check(const char* step, int code) {
  if (code != 0) fail(step, code);
}

// mbed TLS reads and writes the socket through these; the socket is
// non-blocking, so "would block" becomes mbed TLS's want codes.
int send_bytes(void* context, const unsigned char* data, size_t size) {
  // MSG_NOSIGNAL makes a send to a client that has gone fail with EPIPE; without it SIGPIPE would
  // end the whole test process.
  const ssize_t sent = ::send(*static_cast<int*>(context), data, size, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int receive_bytes(void* context, unsigned char* data, size_t size) {
  const ssize_t got = ::recv(*static_cast<int*>(context), data, size, 0);
  // A 0 from recv, the client's end of stream, is passed on as 0, which mbed TLS takes as the end
  // of the connection.
  if (got >= 0) return static_cast<int>(got);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

}  // namespace

tls_server::tls_server(const std::string& certificate_pem, const std::string& key_pem) {
  // All five contexts are initialised before anything can fail, so release() may free every one of
  // them whichever step throws.
  mbedtls_entropy_init(&m_entropy);
  mbedtls_ctr_drbg_init(&m_random);
  mbedtls_x509_crt_init(&m_certificate);
  mbedtls_pk_init(&m_key);
  mbedtls_ssl_config_init(&m_configuration);
  try {
    check("mbedtls_ctr_drbg_seed",
          mbedtls_ctr_drbg_seed(&m_random, mbedtls_entropy_func, &m_entropy, nullptr, 0));
    // The PEM parsers want the terminating NUL counted.
    check("mbedtls_x509_crt_parse",
          mbedtls_x509_crt_parse(&m_certificate,
                                 reinterpret_cast<const unsigned char*>(certificate_pem.c_str()),
                                 certificate_pem.size() + 1));
    check("mbedtls_pk_parse_key",
          mbedtls_pk_parse_key(&m_key, reinterpret_cast<const unsigned char*>(key_pem.c_str()),
                               key_pem.size() + 1, nullptr, 0));
    check("mbedtls_ssl_config_defaults",
          mbedtls_ssl_config_defaults(&m_configuration, MBEDTLS_SSL_IS_SERVER,
                                      MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT));
    // The configuration keeps pointers to the generator, the certificate and the key rather than
    // copies, so these members have to live as long as it does.
    mbedtls_ssl_conf_rng(&m_configuration, mbedtls_ctr_drbg_random, &m_random);
    check("mbedtls_ssl_conf_own_cert",
          mbedtls_ssl_conf_own_cert(&m_configuration, &m_certificate, &m_key));
    // The client under test prefers DHE suites; without parameters the
    // server could only offer it plain RSA key exchange.
    check("mbedtls_ssl_conf_dh_param_bin",
          mbedtls_ssl_conf_dh_param_bin(&m_configuration, dh_prime, sizeof dh_prime, dh_generator,
                                        sizeof dh_generator));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws.
    release();
    throw;
  }
}

tls_server::~tls_server() { release(); }

// Frees users before what they point to: the configuration before key and certificate, the
// generator before its entropy source.
void tls_server::release() {
  mbedtls_ssl_config_free(&m_configuration);
  mbedtls_pk_free(&m_key);
  mbedtls_x509_crt_free(&m_certificate);
  mbedtls_ctr_drbg_free(&m_random);
  mbedtls_entropy_free(&m_entropy);
}

tls_session::tls_session(const tls_server& server, int fd) : m_fd(fd) {
  mbedtls_ssl_init(&m_ssl);
  const int code = mbedtls_ssl_setup(&m_ssl, server.configuration());
  if (code != 0) {
    // Freed here because the destructor will not run after the throw.
    mbedtls_ssl_free(&m_ssl);
    fail("mbedtls_ssl_setup", code);
  }
  // mbed TLS keeps the address of m_fd and hands it to the callbacks as their context, so the
  // session must stay where it is in memory.
  mbedtls_ssl_set_bio(&m_ssl, &m_fd, send_bytes, receive_bytes, nullptr);
}

tls_session::~tls_session() { mbedtls_ssl_free(&m_ssl); }

tls_session::status tls_session::handshake() {
  // Success is 0 here, which map() would report as closed, so it is handled first.
  const int code = mbedtls_ssl_handshake(&m_ssl);
  return code == 0 ? status::ok : map(code).state;
}

tls_session::result tls_session::read(char* data, std::size_t size) {
  const int code = mbedtls_ssl_read(&m_ssl, reinterpret_cast<unsigned char*>(data), size);
  return code == 0 ? result{status::closed, 0} : map(code);
}

// May take only part of the data: one call fills at most one record, so of 20000 bytes it may
// report 16384 and the caller sends the rest. After a want status the call is repeated with the
// same data and size.
tls_session::result tls_session::write(const char* data, std::size_t size) {
  return map(mbedtls_ssl_write(&m_ssl, reinterpret_cast<const unsigned char*>(data), size));
}

// A positive code is a byte count, so 5 becomes ok with 5 bytes. Anything that is neither a count
// nor a want code ends the session, and the error's cause is dropped.
tls_session::result tls_session::map(int code) {
  if (code > 0) return {status::ok, static_cast<std::size_t>(code)};
  if (code == MBEDTLS_ERR_SSL_WANT_READ) return {status::want_read, 0};
  if (code == MBEDTLS_ERR_SSL_WANT_WRITE) return {status::want_write, 0};
  return {status::closed, 0};
}

}  // namespace standin
