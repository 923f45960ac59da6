/*
 * Tests which keys a program trusts and which of them a file is checked against. make_trusted_keys
 * turns the settings and the build kind into a release key and a development key, and
 * kv_verify_trusted picks one of the two by the file's signature_key entry. The files are signed
 * by openssl with keys made for the test run, so a file's signer and the key it names can be
 * combined freely. An empty development key means that role is not trusted.
 */
#include "signed/trusted_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signed/signed_key_value_file.h"
#include "signed/signing_key_settings.h"
#include "signed_support.h"

namespace {

using signed_test::peer_keys;
using signed_test::signed_file;
using signed_test::string_map;
using vopa::build_kind;

// Five binary bytes and the 7 letters of "archive" make the length 12, which must be given because
// of the NULs.
const std::string payload_bytes("\x5d\0\0\x80\0archive", 12);

// A payload is always asked for, so the file must hold a NUL or the load throws before any key is
// tried.
bool trusted(const vopa::trusted_keys& keys, const std::string& file) {
  string_map entries;
  std::string payload;
  vopa::kv_load_content(file, entries, &payload);
  return vopa::kv_verify_trusted(keys, entries, &payload);
}

// Changes the first match only. A missing match fails the test, so a tampering case cannot pass by
// testing an unchanged file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A file signed by key_name, naming signature_key (none when empty).
std::string package(const std::string& key_name, const std::string& signature_key) {
  // The key name is added before signing, so the signature covers it and it cannot be changed
  // afterwards without breaking the file.
  string_map entries{{"name", "demo"}, {"lib", "libdemo.dylib"}};
  if (!signature_key.empty()) entries["signature_key"] = signature_key;
  return signed_file(entries, key_name, &payload_bytes);
}

// Settings that hold the peer's release and development keys.
vopa::signing_key_settings peer_settings(const std::string& accept_development) {
  return {peer_keys::get().release, peer_keys::get().development, accept_development};
}

// The signature_key entry selects among keys the program already trusts and never adds one. Each
// file is tried in three set-ups: a release build, a release build whose setting accepts
// development files, and a development build.
TEST(TrustedKeys, AFileCannotPickAKeyTheProgramDoesNotTrust) {
  const vopa::trusted_keys release_build = vopa::make_trusted_keys(peer_settings(""), build_kind::release);
  const vopa::trusted_keys release_accepting =
      vopa::make_trusted_keys(peer_settings("true"), build_kind::release);
  const vopa::trusted_keys development_build =
      vopa::make_trusted_keys(peer_settings(""), build_kind::development);

  const std::string development_signed = package("development", "development");
  // Only the exact name "development" selects the development key, so "beta" and "Development" are
  // both checked against the release key: the first passes because that key signed it, the second
  // fails. Rewriting the claim to release fails twice over, as it selects another key and alters
  // the signed text.
  const struct {
    const char* name;
    std::string file;
    bool in_release_build, with_setting, in_development_build;
  } cases[] = {
      {"release key, no signature_key", package("release", ""), true, true, true},
      {"development key, named", development_signed, false, true, true},
      {"development key, naming none", package("development", ""), false, false, false},
      {"release key, naming development", package("release", "development"), false, false, false},
      {"stranger's key under its own unknown name", package("stranger", "stranger"), false, false, false},
      {"release key under an unknown name", package("release", "beta"), true, true, true},
      {"development key under 'Development'", package("development", "Development"), false, false, false},
      {"development claim rewritten to release",
       replaced(development_signed, "signature_key=development", "signature_key=release"), false, false, false},
      {"development key, a value tampered", replaced(development_signed, "name=demo", "name=demO"), false,
       false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted(release_build, c.file), c.in_release_build) << c.name << ", release build";
    EXPECT_EQ(trusted(release_accepting, c.file), c.with_setting) << c.name << ", release build accepting";
    EXPECT_EQ(trusted(development_build, c.file), c.in_development_build) << c.name << ", development build";
  }
}

// The build kind decides the development role here: a release build leaves it empty, while a
// development build fills it with the built-in key.
TEST(TrustedKeys, UnsetSettingsFallBackToTheBuiltInKeys) {
  const vopa::trusted_keys release_defaults = vopa::make_trusted_keys({}, build_kind::release);
  EXPECT_EQ(release_defaults.release, vopa::built_in_release_key());
  EXPECT_EQ(release_defaults.development, "");

  const vopa::trusted_keys development_defaults = vopa::make_trusted_keys({}, build_kind::development);
  EXPECT_EQ(development_defaults.release, vopa::built_in_release_key());
  EXPECT_EQ(development_defaults.development, vopa::built_in_development_key());

  // Accepting development files does not need a key setting as well; the built-in development key
  // is used.
  const vopa::trusted_keys accepting = vopa::make_trusted_keys({"", "", "true"}, build_kind::release);
  EXPECT_EQ(accepting.development, vopa::built_in_development_key());

  // The peer's keys are made by the test, so the built-in keys are never
  // theirs: the defaults refuse the peer's files in every role.
  EXPECT_FALSE(trusted(development_defaults, package("release", "")));
  EXPECT_FALSE(trusted(development_defaults, package("development", "development")));
}

// The setting is compared exactly, with no trimming or case folding, so a misspelt value leaves
// the development key untrusted.
TEST(TrustedKeys, OnlyTrueAcceptsTheDevelopmentKeyInAReleaseBuild) {
  for (const char* value : {"", "false", "1", "yes", "TRUE", " true"}) {
    EXPECT_EQ(vopa::make_trusted_keys(peer_settings(value), build_kind::release).development, "") << value;
  }
  EXPECT_EQ(vopa::make_trusted_keys(peer_settings("true"), build_kind::release).development,
            peer_keys::get().development);
}

// A key setting takes the place of the built-in key and is not an addition to it, so a role has
// one key at a time.
TEST(TrustedKeys, AKeySettingReplacesTheKeyOfItsRole) {
  vopa::signing_key_settings settings = peer_settings("");
  settings.release_key = peer_keys::get().stranger;
  const vopa::trusted_keys keys = vopa::make_trusted_keys(settings, build_kind::release);
  EXPECT_TRUE(trusted(keys, package("stranger", "")));
  EXPECT_FALSE(trusted(keys, package("release", ""))) << "the replaced key is no longer trusted";

  // With no key in either role both files are refused with false, not with an exception.
  const vopa::trusted_keys nothing{};
  EXPECT_FALSE(trusted(nothing, package("release", "")));
  EXPECT_FALSE(trusted(nothing, package("development", "development")));
}

}  // namespace
