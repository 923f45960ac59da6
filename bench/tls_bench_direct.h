#pragma once

// mbed TLS driven directly, as the TLS benchmarks' baseline: two contexts
// back to back through memory, configured as the engine's default
// configuration is.
#include <mbedtls/dhm.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/random_bytes.h"
#include "tls_bench_credentials.h"

namespace tls_bench {

// One direction of a memory connection: the writer appends, the reader
// consumes from an offset, so no read moves the bytes that remain.
struct memory_end {
  std::vector<unsigned char> inbox;
  size_t consumed = 0;
  memory_end* peer = nullptr;

  static int send(void* self, const unsigned char* data, size_t length) {
    std::vector<unsigned char>& to = static_cast<memory_end*>(self)->peer->inbox;
    to.insert(to.end(), data, data + length);
    return static_cast<int>(length);
  }
  static int receive(void* self, unsigned char* out, size_t length) {
    memory_end* end = static_cast<memory_end*>(self);
    const size_t left = end->inbox.size() - end->consumed;
    if (left == 0) return MBEDTLS_ERR_SSL_WANT_READ;
    const size_t n = std::min(length, left);
    std::memcpy(out, end->inbox.data() + end->consumed, n);
    end->consumed += n;
    if (end->consumed == end->inbox.size()) {
      end->inbox.clear();
      end->consumed = 0;
    }
    return static_cast<int>(n);
  }
};

// The same settings as the engine's default configuration.
inline const mbedtls_x509_crt_profile profile = {0x1F8, 0x0FFFFFFF, 0x0FFFFFFF, 1024};
inline const int suites[] = {0x39, 0x35, 0x33, 0x2F, 0x05, 0x04, 0x16, 0x0A, 0};

struct direct_side {
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  direct_side(int endpoint, memory_end& end) {
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_defaults(&conf, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM,
                                MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_session_tickets(&conf, MBEDTLS_SSL_SESSION_TICKETS_ENABLED);
    mbedtls_ssl_conf_cert_profile(&conf, &profile);
    mbedtls_ssl_conf_dhm_min_bitlen(&conf, 512);
    mbedtls_ssl_conf_rng(&conf, &riro::rnd_f_v, nullptr);
    mbedtls_ssl_conf_ciphersuites(&conf, suites);
    mbedtls_ssl_set_bio(&ssl, &end, &memory_end::send, &memory_end::receive, nullptr);
  }
  ~direct_side() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
  }
  direct_side(const direct_side&) = delete;
  direct_side& operator=(const direct_side&) = delete;
};

inline bool direct_handshake(direct_side& client, direct_side& server) {
  bool client_done = false, server_done = false;
  while (!(client_done && server_done)) {
    if (!client_done) {
      const int r = mbedtls_ssl_handshake(&client.ssl);
      if (r != 0 && r != MBEDTLS_ERR_SSL_WANT_READ) return false;
      client_done = r == 0;
    }
    if (!server_done) {
      const int r = mbedtls_ssl_handshake(&server.ssl);
      if (r != 0 && r != MBEDTLS_ERR_SSL_WANT_READ) return false;
      server_done = r == 0;
    }
  }
  return true;
}

// Gives the client the CA and the expected host name, the server its
// certificate, key and DH parameters, and sets both up; false on failure.
inline bool configure_direct_pair(direct_side& client, direct_side& server, parsed& p) {
  mbedtls_ssl_conf_authmode(&client.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(&client.conf, &p.ca->chain(), nullptr);
  mbedtls_ssl_conf_authmode(&server.conf, MBEDTLS_SSL_VERIFY_NONE);
  mbedtls_ssl_conf_own_cert(&server.conf, &p.cert->chain(), &p.key->key());
  mbedtls_dhm_context dhm;
  mbedtls_dhm_init(&dhm);
  int result = mbedtls_dhm_parse_dhm(
      &dhm, reinterpret_cast<const unsigned char*>(p.text.dh.c_str()), p.text.dh.size() + 1);
  if (result == 0) result = mbedtls_ssl_conf_dh_param_ctx(&server.conf, &dhm);
  mbedtls_dhm_free(&dhm);
  return result == 0 && mbedtls_ssl_setup(&client.ssl, &client.conf) == 0 &&
         mbedtls_ssl_setup(&server.ssl, &server.conf) == 0 &&
         mbedtls_ssl_set_hostname(&client.ssl, "localhost") == 0;
}

}  // namespace tls_bench
