// The stand-in's program signatures and its key_ss blob checked by openssl,
// not by the client's own verifier, so that a fault the signer and the
// verifier share cannot hide: the signature is PKCS#1 v1.5 over the bare
// SHA-512 of the file (openssl pkeyutl -verify without a digest option
// takes it, openssl dgst -verify, which wants a DigestInfo, does not), and
// the blob holds openssl's modulus and exponent of the state's key.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/child_process.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tools/relay/program_signing.h"
#include "tools/relay/relay_state.h"

namespace {

// openssl's exit code, its output and errors in `said`.
int openssl(const std::vector<std::string>& arguments, std::string* said = nullptr) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const qor_test::program_result result = qor_test::run_program(argv, std::chrono::seconds(60));
  EXPECT_TRUE(result.finished) << arguments.front();
  if (said) *said = result.output + result.errors;
  return result.exit_code;
}

// The signature of a signed-parts packet: read from the end, a skipped
// string, then the signature.
std::string signature_of(std::string packet) {
  std::string skipped, signature;
  vopa::vopa_packet<std::string>::pop(packet, skipped);
  vopa::vopa_packet<std::string>::pop(packet, signature);
  return signature;
}

// Capital hexadecimal digits without spaces, as openssl prints numbers.
std::string upper_hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class ProgramSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::copy_relay_test_state(state.path());
    key_pem = qor_test::read_file(state.file(standin::program_signing_key_file));
    ASSERT_NE(key_pem.find("PRIVATE KEY"), std::string::npos) << "the build's state has a signing key";
    std::string said;
    ASSERT_EQ(openssl({"rsa", "-in", state.file(standin::program_signing_key_file), "-pubout", "-out",
                       work.file("public.pem")}, &said), 0) << said;
  }

  qor_test::temp_folder state;
  qor_test::temp_folder work;
  std::string key_pem;
};

TEST_F(ProgramSigning, OpensslVerifiesTheBareDigestOnly) {
  std::string file(150000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 991);
  qor_test::write_file(work.file("signature.bin"), signature_of(standin::signed_program(file, {}, key_pem)));
  std::string changed = file;
  changed[70000] ^= 1;

  const struct {
    const char* name;
    std::string file;
    bool digest_info;  // openssl dgst -verify instead of pkeyutl over the digest
    bool verifies;
  } cases[] = {
      {"the bare SHA-512 of the file", file, false, true},
      {"the file changed after signing", changed, false, false},
      {"a DigestInfo-wrapped SHA-512", file, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qor_test::write_file(work.file("file.bin"), c.file);
    std::string said;
    int code;
    if (c.digest_info) {
      code = openssl({"dgst", "-sha512", "-verify", work.file("public.pem"), "-signature",
                      work.file("signature.bin"), work.file("file.bin")}, &said);
    } else {
      ASSERT_EQ(openssl({"dgst", "-sha512", "-binary", "-out", work.file("digest.bin"), work.file("file.bin")}), 0);
      code = openssl({"pkeyutl", "-verify", "-pubin", "-inkey", work.file("public.pem"), "-in",
                      work.file("digest.bin"), "-sigfile", work.file("signature.bin")}, &said);
    }
    EXPECT_EQ(code == 0, c.verifies) << said;
  }
}

TEST_F(ProgramSigning, TheKeySsBlobHoldsOpensslsModulusAndExponent) {
  std::string said;
  ASSERT_EQ(openssl({"rsa", "-in", state.file(standin::program_signing_key_file), "-noout", "-modulus"}, &said), 0);
  const std::string modulus = said.substr(said.find('=') + 1, said.find('\n') - said.find('=') - 1);
  const std::string blob = qor_test::read_file(state.file(standin::program_signing_blob_file));
  EXPECT_EQ(blob, standin::key_ss_blob_of(key_pem));
  ASSERT_EQ(blob.size(), 519u);
  EXPECT_EQ(upper_hex(blob.substr(0, 2)), "0200");
  EXPECT_EQ(upper_hex(blob.substr(2, 512)), modulus);
  EXPECT_EQ(upper_hex(blob.substr(514)), "0003010001");
  EXPECT_EQ(modulus.size(), 1024u) << standin::program_signing_bits << " bits";
}

}  // namespace
