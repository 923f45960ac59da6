/*
 * Runs the server side of TLS with mbed TLS on top of a byte_layer. A tls_server loads the
 * credentials once into a configuration that its sessions point to, so it must outlive them. A
 * tls_session passes handshake(), read() and write() to mbed TLS, which calls back into
 * send_bytes() and receive_bytes() for the encrypted bytes. When the layer below would have to
 * wait, bio_answer() turns that into a want code and map() turns it back into a want state for the
 * caller.
 */
#include "tools/relay/tls_server.h"

#include <mbedtls/dhm.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>

#include <algorithm>
#include <cstring>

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

// Positive codes fail too: mbedtls_x509_crt_parse returns the number of certificates it could not
// parse, so a partly read chain is refused.
void check(const char* step, int code) {
  if (code != 0) fail(step, code);
}

// The PEM parsers want the terminating NUL counted.
const unsigned char* pem(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

}  // namespace

tls_server::tls_server(const relay_credentials& credentials) {
  // All five structures are initialised before the first step that can fail, so release() may free
  // each of them however far the setup got.
  mbedtls_entropy_init(&m_entropy);
  mbedtls_ctr_drbg_init(&m_random);
  mbedtls_x509_crt_init(&m_chain);
  mbedtls_pk_init(&m_key);
  mbedtls_ssl_config_init(&m_configuration);
  try {
    check("mbedtls_ctr_drbg_seed",
          mbedtls_ctr_drbg_seed(&m_random, mbedtls_entropy_func, &m_entropy, nullptr, 0));
    // Parsing appends to m_chain, so the order matters: the server's own certificate must come
    // first, as the one that belongs to the key, with the CA certificate after it.
    check("mbedtls_x509_crt_parse", mbedtls_x509_crt_parse(&m_chain, pem(credentials.certificate),
                                                           credentials.certificate.size() + 1));
    check("mbedtls_x509_crt_parse",
          mbedtls_x509_crt_parse(&m_chain, pem(credentials.ca_certificate),
                                 credentials.ca_certificate.size() + 1));
    check("mbedtls_pk_parse_key", mbedtls_pk_parse_key(&m_key, pem(credentials.key),
                                                       credentials.key.size() + 1, nullptr, 0));
    check("mbedtls_ssl_config_defaults",
          mbedtls_ssl_config_defaults(&m_configuration, MBEDTLS_SSL_IS_SERVER,
                                      MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT));
    // The configuration keeps pointers to m_random, m_chain and m_key instead of copies, so they
    // must stay in place as long as it is used.
    mbedtls_ssl_conf_rng(&m_configuration, mbedtls_ctr_drbg_random, &m_random);
    check("mbedtls_ssl_conf_own_cert",
          mbedtls_ssl_conf_own_cert(&m_configuration, &m_chain, &m_key));
    // The client prefers DHE suites; without parameters the server could
    // only offer it plain RSA key exchange.
    check("mbedtls_ssl_conf_dh_param_bin",
          mbedtls_ssl_conf_dh_param_bin(&m_configuration, dh_prime, sizeof dh_prime, dh_generator,
                                        sizeof dh_generator));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the structures are
    // freed here.
    release();
    throw;
  }
}

tls_server::~tls_server() { release(); }

void tls_server::release() {
  // The configuration goes first because it points to the others; the generator goes before the
  // entropy source it was seeded from.
  mbedtls_ssl_config_free(&m_configuration);
  mbedtls_pk_free(&m_key);
  mbedtls_x509_crt_free(&m_chain);
  mbedtls_ctr_drbg_free(&m_random);
  mbedtls_entropy_free(&m_entropy);
}

tls_session::tls_session(const tls_server& server, byte_layer& below, std::string already_read)
    : m_below(below), m_unread(std::move(already_read)) {
  mbedtls_ssl_init(&m_ssl);
  const int code = mbedtls_ssl_setup(&m_ssl, server.configuration());
  if (code != 0) {
    mbedtls_ssl_free(&m_ssl);
    fail("mbedtls_ssl_setup", code);
  }
  // mbed TLS keeps `this` as the callbacks' context, so the session must stay at its address. The
  // null is the callback for reads with a timeout, which is not used.
  mbedtls_ssl_set_bio(&m_ssl, this, send_bytes, receive_bytes, nullptr);
}

tls_session::~tls_session() { mbedtls_ssl_free(&m_ssl); }

// mbed TLS reads and writes the layer below through these; its want states
// become mbed TLS's want codes.
namespace {

// What the layer below did, as mbed TLS's I/O callbacks answer: the byte
// count, a want code, or `closed` for the end of the stream.
int bio_answer(const byte_layer::result& done, int closed) {
  // The result is positive for bytes moved and negative for a want code. `closed` differs by
  // direction: a failed send needs an error code, while a read reports the end as 0.
  switch (done.state) {
    case byte_layer::status::ok:
      return static_cast<int>(done.bytes);
    case byte_layer::status::want_read:
      return MBEDTLS_ERR_SSL_WANT_READ;
    case byte_layer::status::want_write:
      return MBEDTLS_ERR_SSL_WANT_WRITE;
    case byte_layer::status::closed:
      break;
  }
  return closed;
}

}  // namespace

int tls_session::send_bytes(void* context, const unsigned char* data, size_t size) {
  tls_session& self = *static_cast<tls_session*>(context);
  return bio_answer(self.m_below.write(reinterpret_cast<const char*>(data), size), MBEDTLS_ERR_NET_SEND_FAILED);
}

int tls_session::receive_bytes(void* context, unsigned char* data, size_t size) {
  tls_session& self = *static_cast<tls_session*>(context);
  // Bytes read before the session was made come first in the stream, so the layer below is read
  // only once they are used up. If mbed TLS asks for 5 bytes and 3 are left here, it gets 3 and
  // asks again for the other 2.
  if (!self.m_unread.empty()) {
    const std::size_t part = std::min(size, self.m_unread.size());
    std::memcpy(data, self.m_unread.data(), part);
    self.m_unread.erase(0, part);
    return static_cast<int>(part);
  }
  return bio_answer(self.m_below.read(reinterpret_cast<char*>(data), size), 0);  // 0: the end of the stream below
}

// On a want state the caller waits for the layer below and calls again; mbed TLS goes on from
// where it stopped. Zero means success here but closed in map(), so it is handled first.
tls_session::status tls_session::handshake() {
  const int code = mbedtls_ssl_handshake(&m_ssl);
  return code == 0 ? status::ok : map(code).state;
}

byte_layer::result tls_session::read(char* data, std::size_t size) {
  const int code = mbedtls_ssl_read(&m_ssl, reinterpret_cast<unsigned char*>(data), size);
  // Zero is the end of the stream below without a TLS close notification; the notification itself
  // is a negative code, which map() also reports as closed.
  return code == 0 ? result{status::closed, 0} : map(code);
}

byte_layer::result tls_session::write(const char* data, std::size_t size) {
  // Fewer bytes than `size` may be taken, and the caller then sends the rest. After a want state
  // mbed TLS expects the same data and size again.
  return map(mbedtls_ssl_write(&m_ssl, reinterpret_cast<const unsigned char*>(data), size));
}

byte_layer::result tls_session::map(int code) {
  if (code > 0) return {status::ok, static_cast<std::size_t>(code)};
  if (code == MBEDTLS_ERR_SSL_WANT_READ) return {status::want_read, 0};
  if (code == MBEDTLS_ERR_SSL_WANT_WRITE) return {status::want_write, 0};
  // Every other code ends up here, so a caller cannot tell an orderly end from a protocol error.
  return {status::closed, 0};
}

}  // namespace standin
