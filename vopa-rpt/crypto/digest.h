#pragma once

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <cstddef>
#include <string>

#include "netbuf/netbuf.h"

namespace riro {

// An incremental digest. A new object is started; finish() returns the raw
// digest and does not restart it (call clear() before reuse).
class crypto_hash_common {
 public:
  crypto_hash_common() = default;
  virtual ~crypto_hash_common() = default;
  crypto_hash_common(const crypto_hash_common&) = delete;
  crypto_hash_common& operator=(const crypto_hash_common&) = delete;

  virtual void clear() = 0;
  virtual void update(const char* data, size_t length) = 0;
  virtual std::string finish() = 0;

  // Feeds the buffer's pieces in order.
  void update(const vopa::netbuf& data);
};

// SHA-1, 20 bytes.
class sha1 : public crypto_hash_common {
 public:
  sha1();
  ~sha1() override;
  using crypto_hash_common::update;
  void clear() override;
  void update(const char* data, size_t length) override;
  std::string finish() override;

 private:
  mbedtls_sha1_context m_state;
};

// SHA-256, 32 bytes.
class sha256 : public crypto_hash_common {
 public:
  sha256();
  ~sha256() override;
  using crypto_hash_common::update;
  void clear() override;
  void update(const char* data, size_t length) override;
  std::string finish() override;

 private:
  mbedtls_sha256_context m_state;
};

// SHA-512, 64 bytes.
class sha512 : public crypto_hash_common {
 public:
  sha512();
  ~sha512() override;
  using crypto_hash_common::update;
  void clear() override;
  void update(const char* data, size_t length) override;
  std::string finish() override;

 private:
  mbedtls_sha512_context m_state;
};

// MD5, 16 bytes.
class md5 : public crypto_hash_common {
 public:
  md5();
  ~md5() override;
  using crypto_hash_common::update;
  void clear() override;
  void update(const char* data, size_t length) override;
  std::string finish() override;

 private:
  mbedtls_md5_context m_state;
};

// One-shot 16-byte digests.
std::string get_md4(const std::string& data);
std::string get_md5(const std::string& data);

}  // namespace riro

namespace vopa {

std::string get_md5(const std::string& data);
// MD5 over the buffer's bytes, piece by piece.
std::string get_md5(const netbuf& data);

}  // namespace vopa
