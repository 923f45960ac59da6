/*
 * Checks the digest functions against published vectors, against input fed in pieces and against
 * buffers made of several chunks. The vector test sends each table row through one_shot, which
 * picks an implementation by name, and turns the raw result into text with hex. The other tests
 * need no table: they take the digest of the joined bytes as the reference for the same bytes fed
 * another way.
 */
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Taking each byte as unsigned keeps c >> 4 within 0 to 15; a signed byte from 0x80 up would give
// a negative index. The byte 0xd4 becomes "d4".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct vector_case {
  const char* algorithm;
  const char* input;
  const char* digest;
};

// The name must be one of the five handled here, because digest stays null for any other.
std::string one_shot(const std::string& algorithm, const std::string& input) {
  if (algorithm == "md4") return riro::get_md4(input);
  if (algorithm == "md5") return riro::get_md5(input);
  std::unique_ptr<riro::crypto_hash_common> digest;
  if (algorithm == "sha1") digest = std::make_unique<riro::sha1>();
  if (algorithm == "sha256") digest = std::make_unique<riro::sha256>();
  if (algorithm == "sha512") digest = std::make_unique<riro::sha512>();
  digest->update(input.data(), input.size());
  return digest->finish();
}

// Both strings must stay defined above the table and unchanged, since its rows keep the pointers
// from c_str().
const std::string alphanumerics =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// RFC 1320 and RFC 1321 appendix A.5, FIPS 180 examples.
const vector_case vectors[] = {
    {"md4", "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"md4", "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"md4", "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"md4", "message digest", "d9130a8164549fe818874806e1c7014b"},
    {"md4", "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"md4", alphanumerics.c_str(), "043f8582f241db351ce627e153e7f0e4"},
    {"md4", digits80.c_str(), "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5", alphanumerics.c_str(), "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"md5", digits80.c_str(), "57edf4a22be3c955ac49da2e2107b67a"},
    {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha512", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512", "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
};

TEST(DigestTest, StandardVectors) {
  for (const vector_case& v : vectors) {
    // The input becomes a std::string up to its first NUL, so a vector with a NUL inside cannot be
    // put in this table.
    EXPECT_EQ(hex(one_shot(v.algorithm, v.input)), v.digest) << v.algorithm << " of " << v.input;
  }
}

TEST(DigestTest, PiecesFinishAndClear) {
  // The first part cuts "abc" after one byte. The second reuses the finished object, which gives
  // the same digest only if clear() brings back the starting state.
  riro::sha512 digest;
  digest.update("a", 1);
  digest.update("bc", 2);
  std::string first = digest.finish();
  EXPECT_EQ(first, one_shot("sha512", "abc"));
  digest.clear();
  digest.update("abc", 3);
  EXPECT_EQ(digest.finish(), first);
}

TEST(DigestTest, BufferOfSeveralChunksDigestsAsItsJoinedBytes) {
  // The chunks are 1000 to 1019 bytes long, 20190 in all, so the first ends 40 bytes into a
  // 64-byte block. Each has its own letter, which makes a lost or swapped chunk change the digest.
  vopa::netbuf data;
  std::string joined;
  for (int i = 0; i < 20; ++i) {
    std::string chunk(1000 + i, static_cast<char>('a' + i));
    data.append_move(chunk, false);
    // Built afresh rather than from chunk, so that the expected bytes do not depend on what
    // append_move leaves there.
    joined += std::string(1000 + i, static_cast<char>('a' + i));
  }
  ASSERT_EQ(data.size(), static_cast<int>(joined.size()));
  EXPECT_EQ(vopa::get_md5(data), riro::get_md5(joined));
  EXPECT_EQ(vopa::get_md5(joined), riro::get_md5(joined));

  riro::sha1 digest;
  digest.update(data);
  EXPECT_EQ(digest.finish(), one_shot("sha1", joined));
}

}  // namespace
