/*
 * Packs a program file into a signed packet of chunks, in which a chunk the client already has is
 * replaced by its MD5, and makes and exports the RSA key used for it. The signature covers the
 * whole file and travels beside the chunks. Keys are passed as PEM text and parsed anew for each
 * use, so no state is kept between calls.
 */
#include "tools/relay/program_signing.h"

#include <mbedtls/md5.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/rsa_keys.h"

namespace standin {
namespace {

struct signed_chunk {
  std::string bytes;  // sent bytes, or the MD5 when by_md5
  bool by_md5 = false;
};

std::string md5_of(const std::string& bytes) {
  unsigned char digest[16];
  check_mbedtls("mbedtls_md5", mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest));
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sign_raw_sha512(const std::string& file, const std::string& key_pem) {
  unsigned char hash[64];
  // The final 0 selects SHA-512; 1 would give SHA-384.
  check_mbedtls("mbedtls_sha512",
                mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(file.data()), file.size(), hash, 0));
  random_source random;
  key_holder key;
  key.parse(key_pem);
  mbedtls_rsa_context& rsa = key.rsa();
  // The signature is as long as the modulus, so a 2048-bit key needs 256 bytes here.
  std::string signature(mbedtls_rsa_get_len(&rsa), '\0');
  // MBEDTLS_MD_NONE signs the 64 hash bytes without an identifier of the hash, so a verifier has
  // to treat them as raw data too.
  check_mbedtls("mbedtls_rsa_pkcs1_sign",
                mbedtls_rsa_pkcs1_sign(&rsa, mbedtls_ctr_drbg_random, random.drbg(), MBEDTLS_RSA_PRIVATE,
                                       MBEDTLS_MD_NONE, sizeof hash, hash,
                                       reinterpret_cast<unsigned char*>(signature.data())));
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
    // The sent flag is the opposite of by_md5: true means that the real bytes are sent.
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
  // chunk_bytes must be above 0 for `at` to advance. Ten bytes in chunks of 4 give 4, 4 and 2; an
  // empty file gives no chunks.
  for (std::size_t at = 0; at < file.size(); at += chunk_bytes) {
    signed_chunk chunk;
    chunk.bytes = file.substr(at, chunk_bytes);
    const std::string md5 = md5_of(chunk.bytes);
    // The set must hold raw 16-byte digests, as md5_of returns them, not hex text.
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

std::string make_program_signing_key() {
  random_source random;
  key_holder key;
  return make_rsa_key(key.pk, random, program_signing_bits);
}

// Writes the modulus, then the exponent, each big-endian after a two-byte length: 65537 becomes 00
// 03 01 00 01.
std::string key_ss_blob_of(const std::string& key_pem) {
  key_holder key;
  key.parse(key_pem);
  mbedtls_mpi n, e;
  mbedtls_mpi_init(&n);
  mbedtls_mpi_init(&e);
  std::string blob;
  // The error code is carried along and checked only after both numbers are freed.
  int code = mbedtls_rsa_export(&key.rsa(), &n, nullptr, nullptr, nullptr, &e);
  for (const mbedtls_mpi* number : {&n, &e}) {
    const std::size_t size = mbedtls_mpi_size(number);
    if (code != 0) break;
    if (size > 0xFFFF) code = -1;
    std::string bytes(size, '\0');
    if (code == 0)
      code = mbedtls_mpi_write_binary(number, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    blob.push_back(static_cast<char>(size >> 8));
    blob.push_back(static_cast<char>(size & 0xFF));
    blob += bytes;
  }
  mbedtls_mpi_free(&n);
  mbedtls_mpi_free(&e);
  check_mbedtls("key_ss_blob_of", code);
  return blob;
}

}  // namespace standin
