#pragma once

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tests/tools/relay/relay_test_client.h"

namespace relay_test {

// LEB128 and frames written here from the wire description, apart from the
// relay's codec, so that a fault in one is not mirrored by the other.
inline std::string leb128(std::uint64_t value) {
  std::string bytes;
  do {
    const char low = static_cast<char>(value & 0x7f);
    value >>= 7;
    bytes += static_cast<char>(low | (value != 0 ? 0x80 : 0));
  } while (value != 0);
  return bytes;
}

inline std::string frame(std::uint64_t channel, std::string_view payload) {
  const std::string body = leb128(channel) + std::string(payload);
  return leb128(body.size()) + body;
}

struct test_frame {
  std::uint64_t channel;
  std::string payload;
};

// Takes one frame off the front of `bytes`; none while incomplete. A length
// above 0xFFFFFF fails the test: the relay must never send one.
inline std::optional<test_frame> take_frame(std::string& bytes) {
  std::uint64_t length = 0;
  std::size_t at = 0;
  for (int shift = 0;; shift += 7) {
    if (at >= bytes.size()) return std::nullopt;
    const unsigned char byte = static_cast<unsigned char>(bytes[at++]);
    length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  EXPECT_GE(length, 1u);
  EXPECT_LE(length, 0xFFFFFFu) << "oversized frame from the relay";
  if (bytes.size() - at < length) return std::nullopt;
  std::string body = bytes.substr(at, length);
  bytes.erase(0, at + length);
  test_frame taken{0, ""};
  std::size_t used = 0;
  for (int shift = 0; used < body.size(); shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(body[used++]);
    taken.channel |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  taken.payload = body.substr(used);
  return taken;
}

// A MUXV2 client over a byte stream to the stand-in (a loopback socket, or
// any class with test_client's interface): the request head, plain frames,
// and the client side of TLS channel 1 (mbed TLS over memory, trusting one
// CA, the name not checked), with the frames inside it.
template <class Socket>
class basic_mux_test_client {
 public:
  explicit basic_mux_test_client(int port) : m_socket(port) {
    mbedtls_ssl_init(&m_ssl);
    mbedtls_ssl_config_init(&m_config);
    mbedtls_x509_crt_init(&m_ca);
    mbedtls_ctr_drbg_init(&m_random);
    mbedtls_entropy_init(&m_entropy);
  }
  ~basic_mux_test_client() {
    mbedtls_ssl_free(&m_ssl);
    mbedtls_ssl_config_free(&m_config);
    mbedtls_x509_crt_free(&m_ca);
    mbedtls_ctr_drbg_free(&m_random);
    mbedtls_entropy_free(&m_entropy);
  }
  basic_mux_test_client(const basic_mux_test_client&) = delete;
  basic_mux_test_client& operator=(const basic_mux_test_client&) = delete;

  Socket& socket() { return m_socket; }

  // Sends the request and returns the response head; empty when none came.
  std::string request(const std::string& target = "gw.relay") {
    m_socket.send("MUXV2 / HTTP/1.0\r\nConnection-Data: 1\r\nUdp-Service-Access: 1\r\n"
                  "Connection-Target-Original: " + target + "\r\nConnection-Target: " + target +
                  "\r\nLb-Support: 1\r\n\r\n");
    return m_socket.take_head();
  }

  void send_plain(std::uint64_t channel, std::string_view payload) {
    m_socket.send(frame(channel, payload));
  }
  void send_raw(std::string_view bytes) { m_socket.send(bytes); }

  // Runs the TLS handshake on channel 1 against `ca_pem`; false when it
  // fails.
  bool start_tls(const std::string& ca_pem) {
    if (mbedtls_ctr_drbg_seed(&m_random, mbedtls_entropy_func, &m_entropy, nullptr, 0) != 0 ||
        mbedtls_x509_crt_parse(&m_ca, reinterpret_cast<const unsigned char*>(ca_pem.c_str()),
                               ca_pem.size() + 1) != 0 ||
        mbedtls_ssl_config_defaults(&m_config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0)
      return false;
    mbedtls_ssl_conf_authmode(&m_config, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&m_config, &m_ca, nullptr);
    mbedtls_ssl_conf_rng(&m_config, mbedtls_ctr_drbg_random, &m_random);
    if (mbedtls_ssl_setup(&m_ssl, &m_config) != 0) return false;
    mbedtls_ssl_set_bio(&m_ssl, this, write_records, read_records, nullptr);
    for (;;) {
      const int code = mbedtls_ssl_handshake(&m_ssl);
      if (code == 0) return true;
      if (code != MBEDTLS_ERR_SSL_WANT_READ || !pump()) return false;
    }
  }

  // A frame inside channel 1.
  void send_secure(std::uint64_t channel, std::string_view payload) {
    std::string bytes = frame(channel, payload);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const int done = mbedtls_ssl_write(&m_ssl, reinterpret_cast<const unsigned char*>(rest.data()),
                                         rest.size());
      ASSERT_GT(done, 0);
      rest.remove_prefix(static_cast<std::size_t>(done));
    }
  }

  // The next frame for the test: plain frames other than channel 1, and the
  // frames inside channel 1 (secure set). None when the relay goes quiet or
  // closes.
  struct received_frame {
    std::uint64_t channel;
    std::string payload;
    bool secure;
  };
  std::optional<received_frame> next() {
    for (;;) {
      if (std::optional<test_frame> inner = take_frame(m_plaintext))
        return received_frame{inner->channel, inner->payload, true};
      if (std::optional<test_frame> outer = take_frame(m_socket.buffer)) {
        if (outer->channel != 1) return received_frame{outer->channel, outer->payload, false};
        m_records += outer->payload;
        ++channel1_frames;
        read_plaintext();
        continue;
      }
      if (!m_socket.read_more()) return std::nullopt;
    }
  }

  bool sees_close() { return m_socket.sees_close(); }
  void limit_receive_buffer(int bytes) { m_socket.limit_receive_buffer(bytes); }
  // Everything the relay sent that was not taken yet, once it closes.
  std::string read_to_end() {
    while (m_socket.read_more()) {
    }
    return m_socket.buffer;
  }
  int channel1_frames = 0;

 private:
  // Feeds the channel-1 payloads of the next plain frames to TLS; plain
  // frames on other channels are kept for next(). False on close.
  bool pump() {
    while (m_records.empty()) {
      std::optional<test_frame> outer = take_frame(m_socket.buffer);
      if (!outer) {
        if (!m_socket.read_more()) return false;
        continue;
      }
      if (outer->channel == 1) {
        ++channel1_frames;
        m_records += outer->payload;
      }
    }
    return true;
  }
  void read_plaintext() {
    unsigned char chunk[16384];
    for (;;) {
      const int got = mbedtls_ssl_read(&m_ssl, chunk, sizeof chunk);
      if (got <= 0) return;
      m_plaintext.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
  }
  static int write_records(void* context, const unsigned char* data, size_t size) {
    auto& self = *static_cast<basic_mux_test_client*>(context);
    self.m_socket.send(frame(1, std::string_view(reinterpret_cast<const char*>(data), size)));
    return static_cast<int>(size);
  }
  static int read_records(void* context, unsigned char* data, size_t size) {
    auto& self = *static_cast<basic_mux_test_client*>(context);
    if (self.m_records.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    const std::size_t part = std::min(size, self.m_records.size());
    std::memcpy(data, self.m_records.data(), part);
    self.m_records.erase(0, part);
    return static_cast<int>(part);
  }

  Socket m_socket;
  std::string m_records;    // channel-1 payloads not yet read by TLS
  std::string m_plaintext;  // TLS plaintext not yet taken as frames
  mbedtls_ssl_context m_ssl;
  mbedtls_ssl_config m_config;
  mbedtls_x509_crt m_ca;
  mbedtls_ctr_drbg_context m_random;
  mbedtls_entropy_context m_entropy;
};

using mux_test_client = basic_mux_test_client<test_client>;

}  // namespace relay_test
