#include "tools/relay/program_signing.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {
namespace {

struct signed_chunk {
  std::string bytes;  // sent bytes, or the MD5 when by_md5
  bool by_md5 = false;
};

void check(const char* step, int code) {
  if (code != 0) throw vopa::exception::function(step);
}

std::string md5_of(const std::string& bytes) {
  unsigned char digest[16];
  check("mbedtls_md5", mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest));
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sign_raw_sha512(const std::string& file, const std::string& key_pem) {
  unsigned char hash[64];
  check("mbedtls_sha512",
        mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(file.data()), file.size(), hash, 0));
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_pk_context pk;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_pk_init(&pk);
  std::string signature;
  int code = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
  if (code == 0)
    code = mbedtls_pk_parse_key(&pk, reinterpret_cast<const unsigned char*>(key_pem.c_str()), key_pem.size() + 1,
                                nullptr, 0);
  if (code == 0 && mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA) code = -1;
  if (code == 0) {
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
    signature.resize(mbedtls_rsa_get_len(rsa));
    code = mbedtls_rsa_pkcs1_sign(rsa, mbedtls_ctr_drbg_random, &drbg, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE,
                                  sizeof hash, hash, reinterpret_cast<unsigned char*>(signature.data()));
  }
  mbedtls_pk_free(&pk);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  check("signed_program", code);
  return signature;
}

}  // namespace
}  // namespace standin

namespace vopa {
template <>
struct vopa_packet<standin::signed_chunk> {
  template <packet_carrier C>
  static void push(C& c, const standin::signed_chunk& chunk) {
    vopa_packet<bool>::push(c, false);  // no_cache
    vopa_packet<std::string>::push(c, std::string());
    vopa_packet<std::string>::push(c, chunk.bytes);
    vopa_packet<bool>::push(c, !chunk.by_md5);
  }
  template <packet_carrier C>
  static void pop(C&, standin::signed_chunk&) {
    throw exception::function("signed_chunk");
  }
};
}  // namespace vopa

namespace standin {

std::string signed_program(const std::string& file, const std::set<std::string>& client_md5s,
                           const std::string& key_pem, std::size_t chunk_bytes) {
  std::vector<signed_chunk> chunks;
  for (std::size_t at = 0; at < file.size(); at += chunk_bytes) {
    signed_chunk chunk;
    chunk.bytes = file.substr(at, chunk_bytes);
    const std::string md5 = md5_of(chunk.bytes);
    if (client_md5s.count(md5)) {
      chunk.bytes = md5;
      chunk.by_md5 = true;
    }
    chunks.push_back(std::move(chunk));
  }
  std::string packet;
  vopa::vopa_packet<std::vector<signed_chunk>>::push(packet, chunks);
  vopa::vopa_packet<std::string>::push(packet, sign_raw_sha512(file, key_pem));
  vopa::vopa_packet<std::string>::push(packet, std::string());
  return packet;
}

}  // namespace standin
