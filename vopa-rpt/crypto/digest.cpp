/*
 * Wraps the mbed TLS hash functions in small classes and one-call helpers that return the digest
 * as raw bytes in a string, not as hex text. A constructor readies the state and starts a message,
 * update adds data in as many calls as needed, and finish produces the result. After finish, clear
 * must start the next message before more data is added.
 */
#include "crypto/digest.h"

#include <mbedtls/md4.h>

namespace riro {
namespace {

const unsigned char* bytes(const char* data) {
  return reinterpret_cast<const unsigned char*>(data);
}

// The mbed TLS `_ret` digest calls only fail on hardware back ends, which
// this build does not use, so their results are not checked.
template <size_t N, class F>
std::string take_digest(F&& finish) {
  // Nothing tells the finish call how large this array is, so N must match the algorithm's digest
  // size, such as 20 for SHA-1.
  unsigned char out[N];
  finish(out);
  return std::string(reinterpret_cast<const char*>(out), N);
}

}  // namespace

// Feeds the buffer piece by piece in the iterator's order, so the digest equals that of the joined
// pieces without building a joined copy.
void crypto_hash_common::update(const vopa::netbuf& data) {
  for (vopa::netbuf::iterator it(data); it.valid(); it.next()) {
    const char* p = nullptr;
    int len = 0;
    it.get(p, len);
    // Skipping empty pieces also keeps a negative length from turning into a huge size_t.
    if (len > 0) update(p, static_cast<size_t>(len));
  }
}

sha1::sha1() {
  mbedtls_sha1_init(&m_state);
  clear();
}
sha1::~sha1() { mbedtls_sha1_free(&m_state); }
void sha1::clear() { mbedtls_sha1_starts_ret(&m_state); }
void sha1::update(const char* data, size_t length) {
  mbedtls_sha1_update_ret(&m_state, bytes(data), length);
}
std::string sha1::finish() {
  return take_digest<20>([&](unsigned char* out) { mbedtls_sha1_finish_ret(&m_state, out); });
}

sha256::sha256() {
  mbedtls_sha256_init(&m_state);
  clear();
}
sha256::~sha256() { mbedtls_sha256_free(&m_state); }
// The 0 selects SHA-256; 1 would select SHA-224, whose digest is shorter.
void sha256::clear() { mbedtls_sha256_starts_ret(&m_state, 0); }
void sha256::update(const char* data, size_t length) {
  mbedtls_sha256_update_ret(&m_state, bytes(data), length);
}
std::string sha256::finish() {
  return take_digest<32>([&](unsigned char* out) { mbedtls_sha256_finish_ret(&m_state, out); });
}

sha512::sha512() {
  mbedtls_sha512_init(&m_state);
  clear();
}
sha512::~sha512() { mbedtls_sha512_free(&m_state); }
// The 0 selects SHA-512; 1 would select SHA-384.
void sha512::clear() { mbedtls_sha512_starts_ret(&m_state, 0); }
void sha512::update(const char* data, size_t length) {
  mbedtls_sha512_update_ret(&m_state, bytes(data), length);
}
std::string sha512::finish() {
  return take_digest<64>([&](unsigned char* out) { mbedtls_sha512_finish_ret(&m_state, out); });
}

md5::md5() {
  mbedtls_md5_init(&m_state);
  clear();
}
md5::~md5() { mbedtls_md5_free(&m_state); }
void md5::clear() { mbedtls_md5_starts_ret(&m_state); }
void md5::update(const char* data, size_t length) {
  mbedtls_md5_update_ret(&m_state, bytes(data), length);
}
std::string md5::finish() {
  return take_digest<16>([&](unsigned char* out) { mbedtls_md5_finish_ret(&m_state, out); });
}

std::string get_md4(const std::string& data) {
  return take_digest<16>(
      [&](unsigned char* out) { mbedtls_md4_ret(bytes(data.data()), data.size(), out); });
}

std::string get_md5(const std::string& data) {
  return take_digest<16>(
      [&](unsigned char* out) { mbedtls_md5_ret(bytes(data.data()), data.size(), out); });
}

}  // namespace riro

namespace vopa {

std::string get_md5(const std::string& data) { return riro::get_md5(data); }

std::string get_md5(const netbuf& data) {
  riro::md5 digest;
  digest.update(data);
  return digest.finish();
}

}  // namespace vopa
