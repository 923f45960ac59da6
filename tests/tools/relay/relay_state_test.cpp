// The relay's state folder keeps its CA whatever else is missing, and never
// replaces a file it cannot read: either would break a client's pin.
#include "tools/relay/relay_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "base/exception.h"
#include "support/child_process.h"
#include "support/exception_text.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"

namespace standin {
namespace {

// Directory order is unspecified; a set makes the result comparable whatever order the names come
// in.
std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Compared as a whole set, so a missing file fails a test just as a leftover one does.
const std::set<std::string> state_files = {"ca.crt",    "ca.key",   program_signing_blob_file, program_signing_key_file,
                                            "relay.crt", "relay.key"};

// With a complete folder, the two loaders return the stored contents byte for byte and add no
// file.
TEST(RelayState, LoadsWhatTheFolderHolds) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  const relay_credentials loaded = load_or_make_state(folder.path());
  EXPECT_EQ(loaded.ca_certificate, qor_test::read_file(folder.file("ca.crt")));
  EXPECT_EQ(loaded.certificate, qor_test::read_file(folder.file("relay.crt")));
  EXPECT_EQ(loaded.key, qor_test::read_file(folder.file("relay.key")));
  EXPECT_EQ(load_or_make_program_signing_key(folder.path()),
            qor_test::read_file(folder.file(program_signing_key_file)));
  EXPECT_EQ(files_in(folder.path()), state_files);
}

TEST(RelayState, AMissingLeafIsMadeAgainUnderTheKeptCa) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  const std::string ca = qor_test::read_file(folder.file("ca.crt"));
  const std::string old_leaf = qor_test::read_file(folder.file("relay.crt"));
  // Only the key goes. The certificate left behind is of no use without it, so both must be made
  // again, while the CA certificate has to stay the same.
  std::filesystem::remove(folder.file("relay.key"));
  const relay_credentials made = load_or_make_state(folder.path());
  EXPECT_EQ(made.ca_certificate, ca);
  EXPECT_NE(made.certificate, old_leaf);
  EXPECT_EQ(qor_test::read_file(folder.file("relay.crt")), made.certificate);
  EXPECT_EQ(files_in(folder.path()), state_files);  // no temporary file left
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("relay.key").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the new key may be read and
  // written by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RelayState, AFileThatDoesNotParseIsRefusedAndKept) {
  for (const std::string name : {"ca.crt", "ca.key", "relay.crt", "relay.key", program_signing_key_file}) {
    SCOPED_TRACE(name);
    // A fresh copy for each name, so exactly one file is broken at a time and the others cannot
    // cause the refusal.
    qor_test::temp_folder folder;
    qor_test::copy_relay_test_state(folder.path());
    qor_test::write_file(folder.file(name), "-----BEGIN broken\n");
    // The signing key is read by a function of its own; the other four names go through
    // load_or_make_state.
    if (name == program_signing_key_file)
      EXPECT_THROW(load_or_make_program_signing_key(folder.path()), vopa::exception);
    else
      EXPECT_THROW(load_or_make_state(folder.path()), vopa::exception);
    // The broken text must still be there after the exception, which shows that no new file was
    // written over it.
    EXPECT_EQ(qor_test::read_file(folder.file(name)), "-----BEGIN broken\n");
  }
}

// A signing key that is no RSA key cannot give a key_ss blob: refused, and
// neither it nor the public part beside it is touched.
TEST(RelayState, ASigningKeyThatIsNotRsaIsRefusedAndKept) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  // Writes a well-formed elliptic curve key over the copied one. Unlike the broken text above it
  // parses, so the refusal must come from the check of the key type.
  const qor_test::program_result made = qor_test::run_program(
      {"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
       folder.file(program_signing_key_file)},
      std::chrono::seconds(60));
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  // Both files are read before the call, so that the comparisons at the end would notice a change
  // made by it.
  const std::string ec_key = qor_test::read_file(folder.file(program_signing_key_file));
  const std::string blob = qor_test::read_file(folder.file(program_signing_blob_file));
  // The message is checked as well, since an exception for some other reason would not prove that
  // the key type was refused.
  EXPECT_NE(qor_test::failure_of([&] { load_or_make_program_signing_key(folder.path()); })
                .find("relay state file is not an RSA key: "),
            std::string::npos);
  EXPECT_EQ(qor_test::read_file(folder.file(program_signing_key_file)), ec_key);
  EXPECT_EQ(qor_test::read_file(folder.file(program_signing_blob_file)), blob);
}

}  // namespace
}  // namespace standin
