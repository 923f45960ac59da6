/*
 * Checks RSA signature verification against a key and signatures made by the openssl command,
 * which must be installed. The suite setup runs once: it hashes a message, lets openssl sign the
 * hash in two ways and turns the printed modulus into the key blob the verifier reads. The tests
 * share these results and damage only copies of them.
 */
#include "crypto/rsa_verify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crypto/digest.h"
#include "support/test_files.h"

namespace {

// A 2048-bit key made by openssl, its blob, and signatures by openssl
// pkeyutl over the SHA-512 digest of a message: bare and DigestInfo-wrapped.
class RsaVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new qor_test::temp_folder;
    ASSERT_FALSE(folder->path().empty());
    riro::sha512 digest;
    digest.update("signed data", 11);
    hash = new std::string(digest.finish());
    write("hash.bin", *hash);
    // The key has to come first, as the three commands below read key.pem.
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem");
    run("openssl rsa -in key.pem -noout -modulus > modulus.txt");
    run("openssl pkeyutl -sign -inkey key.pem -in hash.bin -out bare.sig");
    run("openssl pkeyutl -sign -inkey key.pem -in hash.bin -pkeyopt digest:sha512 -out info.sig");

    std::string modulus_hex = read("modulus.txt");
    // openssl prints the modulus as "Modulus=" and hex digits, so the number starts after the
    // equals sign.
    modulus_hex = modulus_hex.substr(modulus_hex.find('=') + 1);
    std::string modulus;
    // Two digits make one byte, and the line feed ends the number: 512 digits give 256 bytes.
    for (size_t i = 0; i + 1 < modulus_hex.size() && modulus_hex[i] != '\n'; i += 2) {
      modulus.push_back(static_cast<char>(std::stoi(modulus_hex.substr(i, 2), nullptr, 16)));
    }
    // The blob is 2 + 256 + 2 + 3 = 263 bytes. The exponent 01 00 01 is 65537, and its length is
    // given because the literal holds a NUL.
    blob = new std::string(length_prefixed(modulus) + length_prefixed(std::string("\x01\x00\x01", 3)));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  // The length goes in front as two bytes, high byte first, so 256 bytes are announced as 01 00.
  static std::string length_prefixed(const std::string& bytes) {
    std::string out;
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.push_back(static_cast<char>(bytes.size() & 0xFF));
    return out + bytes;
  }
  static void run(const std::string& command) {
    std::string line = "cd '" + folder->path() + "' && " + command + " 2>/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  static void write(const std::string& name, const std::string& bytes) {
    qor_test::write_file(folder->file(name), bytes);
  }
  static std::string read(const std::string& name) {
    return qor_test::read_file(folder->file(name));
  }
  static bool verify(const std::string& key, const std::string& signature,
                     const std::string& digest) {
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    return verify_rsa(bytes(key), static_cast<int>(key.size()), bytes(signature),
                      static_cast<int>(signature.size()), bytes(digest),
                      static_cast<int>(digest.size()));
  }

  // Shared by all tests of the suite, so a test that needs a changed value must copy it first.
  static qor_test::temp_folder* folder;
  static std::string* hash;
  static std::string* blob;
};

qor_test::temp_folder* RsaVerifyTest::folder;
std::string* RsaVerifyTest::hash;
std::string* RsaVerifyTest::blob;

TEST_F(RsaVerifyTest, BareDigestSignatureVerifiesDigestInfoDoesNot) {
  EXPECT_TRUE(verify(*blob, read("bare.sig"), *hash));
  EXPECT_FALSE(verify(*blob, read("info.sig"), *hash));
  // Bytes after the exponent are ignored.
  EXPECT_TRUE(verify(*blob + "trailing", read("bare.sig"), *hash));
}

TEST_F(RsaVerifyTest, WrongInputsGiveFalse) {
  std::string signature = read("bare.sig");
  std::string other_hash = *hash;
  other_hash[0] ^= 1;
  std::string flipped = signature;
  flipped[100] ^= 1;
  // The high length byte 0x7F announces 0x7F00 = 32512 bytes of modulus, far more than the blob
  // holds.
  std::string claims_too_much = *blob;
  claims_too_much[0] = static_cast<char>(0x7F);

  EXPECT_FALSE(verify(*blob, signature, other_hash));
  EXPECT_FALSE(verify(*blob, flipped, *hash));
  EXPECT_FALSE(verify(*blob, signature.substr(1), *hash));
  EXPECT_FALSE(verify(claims_too_much, signature, *hash));
  // One byte is too short even for the modulus length.
  EXPECT_FALSE(verify(blob->substr(0, 1), signature, *hash));
  // 258 bytes are exactly the modulus and its length, so the blob ends where the exponent's length
  // should start.
  EXPECT_FALSE(verify(blob->substr(0, 258), signature, *hash));  // no exponent
  EXPECT_FALSE(verify("", signature, *hash));
}

TEST_F(RsaVerifyTest, ReadLoadsModulusAndLength) {
  mbedtls_rsa_context rsa;
  // The context is looked at only after a successful read, and the caller frees it afterwards.
  ASSERT_TRUE(verify_rsa_read(rsa, reinterpret_cast<const unsigned char*>(blob->data()),
                              static_cast<int>(blob->size())));
  EXPECT_EQ(rsa.len, 256u);
  EXPECT_EQ(mbedtls_mpi_cmp_int(&rsa.E, 65537), 0);
  mbedtls_rsa_free(&rsa);
}

}  // namespace
