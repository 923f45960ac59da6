#pragma once

// A signer on the other side of the signed key-value files: key pairs made
// by openssl and files signed by openssl, the way a build signs its plug-in
// packages, in a private temporary folder.

#include <gtest/gtest.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/exception_text.h"
#include "base/exception.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace signed_test {

using string_map = std::map<std::string, std::string>;

using qor_test::failure_of;

// Runs openssl to its end; a failure fails the test with openssl's message.
inline void openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const qor_test::program_result result = qor_test::run_program(argv, std::chrono::seconds(60));
  ASSERT_TRUE(result.finished && result.exit_code == 0)
      << "openssl " << arguments.front() << ": " << result.errors;
}

// The public key in the program's key blob form (16-bit big-endian length
// and modulus, then the same for the exponent), read from openssl's PEM.
inline std::string blob_from_public_pem(const std::string& path) {
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  std::string blob;
  if (mbedtls_pk_parse_public_keyfile(&pk, path.c_str()) == 0 &&
      mbedtls_pk_get_type(&pk) == MBEDTLS_PK_RSA) {
    mbedtls_mpi n, e;
    mbedtls_mpi_init(&n);
    mbedtls_mpi_init(&e);
    mbedtls_rsa_export(mbedtls_pk_rsa(pk), &n, nullptr, nullptr, nullptr, &e);
    for (const mbedtls_mpi* number : {&n, &e}) {
      std::string bytes(mbedtls_mpi_size(number), '\0');
      mbedtls_mpi_write_binary(number, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      blob.push_back(static_cast<char>(bytes.size() >> 8));
      blob.push_back(static_cast<char>(bytes.size() & 0xFF));
      blob += bytes;
    }
    mbedtls_mpi_free(&n);
    mbedtls_mpi_free(&e);
  }
  mbedtls_pk_free(&pk);
  EXPECT_FALSE(blob.empty()) << "no RSA public key in " << path;
  return blob;
}

// Key pairs under names, and signatures made with them.
class signer {
 public:
  // Makes the key pair `name` with openssl genrsa and returns the public
  // key, taken from openssl rsa -pubout, as a key blob.
  std::string make_key(const std::string& name, int bits) {
    openssl({"genrsa", "-out", path(name + ".pem"), std::to_string(bits)});
    openssl({"rsa", "-in", path(name + ".pem"), "-pubout", "-out", path(name + ".pub.pem")});
    return blob_from_public_pem(path(name + ".pub.pem"));
  }

  // The Base64 signature of the file's format: openssl takes the SHA-512
  // digest of signed_text and signs the bare 64 bytes with PKCS#1 v1.5.
  std::string sign(const std::string& key_name, const std::string& signed_text) {
    qor_test::write_file(path("signed.txt"), signed_text);
    openssl({"dgst", "-sha512", "-binary", "-out", path("digest.bin"), path("signed.txt")});
    openssl({"pkeyutl", "-sign", "-inkey", path(key_name + ".pem"), "-in", path("digest.bin"),
             "-out", path("signature.bin")});
    return base64_of("signature.bin");
  }

  // The usual openssl signature (openssl dgst -sign): the digest wrapped in
  // a DigestInfo before padding, which is not this format's.
  std::string sign_digest_info(const std::string& key_name, const std::string& signed_text) {
    qor_test::write_file(path("signed.txt"), signed_text);
    openssl({"dgst", "-sha512", "-sign", path(key_name + ".pem"), "-out", path("signature.bin"),
             path("signed.txt")});
    return base64_of("signature.bin");
  }

  std::string path(const std::string& name) const { return m_folder.file(name); }

 private:
  std::string base64_of(const std::string& name) {
    openssl({"base64", "-A", "-in", path(name), "-out", path(name + ".b64")});
    return qor_test::read_file(path(name + ".b64"));
  }

  qor_test::temp_folder m_folder;
};

// The keys of one test program, made on first use: the release key in the
// form the program ships (4096 bits, a 519-byte blob), the development key,
// and a stranger's key that the program does not know.
struct peer_keys {
  signer openssl_signer;
  std::string release = openssl_signer.make_key("release", 4096);
  std::string development = openssl_signer.make_key("development", 2048);
  std::string stranger = openssl_signer.make_key("stranger", 2048);

  static peer_keys& get() {
    static peer_keys keys;
    return keys;
  }
};

// The Base64 signature by key_name over the signed text of entries (every
// entry in key order as key=value and a line feed; then a NUL and the
// payload when there is one), written out here as a signer would.
inline std::string signature_for(const string_map& entries, const std::string& key_name,
                                 const std::string* payload = nullptr) {
  std::string signed_text;
  for (const auto& [key, value] : entries) signed_text += key + "=" + value + "\n";
  if (payload) signed_text += std::string(1, '\0') + *payload;
  return peer_keys::get().openssl_signer.sign(key_name, signed_text);
}

// A signed file as a signer writes it: the entries in key order, the
// signature line, then a NUL and the payload when there is one.
inline std::string signed_file(const string_map& entries, const std::string& key_name,
                               const std::string* payload = nullptr) {
  std::string file;
  for (const auto& [key, value] : entries) file += key + "=" + value + "\n";
  file += "signature=" + signature_for(entries, key_name, payload) + "\n";
  if (payload) file += std::string(1, '\0') + *payload;
  return file;
}

}  // namespace signed_test
