/*
 * Checks when a signed package is usable and which text explains a refusal. Packages are built in
 * memory with keys made for the test run, altered where a case needs it, and passed to
 * prepare_plugin_package with a set of trusted keys. The early cases build that set directly from
 * the build kind and the accept setting, while the last one lets it be read from the stored
 * settings. A refusal is a line added to the caller's text, so the cases compare whole texts.
 */
#include "qor_tesna_plugin/plugin_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/config_store.h"
#include "settings/settings_support.h"
#include "signed/signed_support.h"

namespace {

using signed_test::peer_keys;
using signed_test::signed_file;
using signed_test::string_map;
using vopa::build_kind;

// The length is given because the bytes contain NULs, which would otherwise end the string after
// its first byte: five bytes and the four letters make 9. The letters give the cases a byte to
// flip.
const std::string payload(std::string("\x5d\0\0\x80\0pack", 9));

// Without a signature_key the header has no such line, and the package is checked with the release
// key.
string_map header(const std::string& signature_key = "") {
  string_map entries{{"name", "chat"}, {"version", "2.0.1"}, {"platform", "linux"},
                     {"lib", "libchat.so"}};
  if (!signature_key.empty()) entries["signature_key"] = signature_key;
  return entries;
}

// Replaces the first match only. A text that is not found fails the test, since an edit that
// changed nothing would leave the package as signed and the row would prove something else.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

vopa::trusted_keys keys_of(build_kind kind, const std::string& accept_development = "") {
  return vopa::make_trusted_keys(
      {peer_keys::get().release, peer_keys::get().development, accept_development}, kind);
}

// The refusal text of one package, "" when it is usable.
std::string refusal(const std::string& content, const vopa::trusted_keys& keys,
                    const std::string& expected = "") {
  std::string error_text;
  const auto package = qor_tesna::prepare_plugin_package(content, false, expected, error_text, keys);
  // Each call also checks that a package comes back exactly when no text was added. Packages that
  // cannot be read break this rule, as they return nothing and add nothing, so they are tested
  // without this helper.
  EXPECT_EQ(package.has_value(), error_text.empty()) << error_text;
  return error_text;
}

// Texts name a package by name and version with every dot turned into an underscore: chat and
// 2.0.1 give chat_2_0_1, and the name ../x below gives __/x_2_0_1.
const char invalid[] = "Plugin \"chat_2_0_1\" not used due to invalid signature.\r\n";

// The signature covers the header's keys and values and the payload, not the layout of the lines:
// reordering and blanks are harmless, while an added key is not. The rows with a path are properly
// signed, so it is the file name rule alone that refuses them.
TEST(PluginSignature, WhatTheSignatureCovers) {
  const std::string good = signed_file(header(), "release", &payload);
  const std::string payload_flipped = replaced(good, "pack", "pacK");
  const struct {
    const char* what;
    std::string content;
    std::string refusal;
  } cases[] = {
      {"as signed", good, ""},
      {"lines reordered, blanks and CR LF added",
       " version = 2.0.1 \r\n\r\nplatform=linux\n" +
           replaced(replaced(replaced(good, "version=2.0.1\n", ""), "platform=linux\n", ""), "name=chat\n",
                    "\tname\t=\tchat\r\n"),
       ""},
      {"a value changed", replaced(good, "lib=libchat.so", "lib=libchat2.so"), invalid},
      {"a key added", "auto_start=true\n" + good, invalid},
      {"a payload byte flipped", payload_flipped, invalid},
      {"signature missing", replaced(good, "signature=", "signaturx="), invalid},
      {"signature not Base64", replaced(good, "signature=", "signature=*"), invalid},
      {"signed by a stranger", signed_file(header(), "stranger", &payload), invalid},
      {"'Development' is not the development key: checked with the release key",
       signed_file(header("Development"), "release", &payload), ""},
      {"'Development' signed by the development key", signed_file(header("Development"), "development", &payload),
       invalid},
      {"a name that is a path", signed_file([] { auto h = header(); h["name"] = "../x"; return h; }(),
                                             "release", &payload),
       "Plugin \"__/x_2_0_1\" not used due to a name, version, platform or library that is not a plain file name.\r\n"},
      {"a lib that is a path", signed_file([] { auto h = header(); h["lib"] = "a/libchat.so"; return h; }(),
                                            "release", &payload),
       "Plugin \"chat_2_0_1\" not used due to a name, version, platform or library that is not a plain file name.\r\n"},
  };
  const vopa::trusted_keys keys = keys_of(build_kind::release);
  for (const auto& c : cases) EXPECT_EQ(refusal(c.content, keys), c.refusal) << c.what;
}

TEST(PluginSignature, DevelopmentKeyOnlyWhereTrusted) {
  const std::string development = signed_file(header("development"), "development", &payload);
  // The signature is good here, but its key is not accepted, and the text says so instead of
  // calling it invalid. Either the accept setting or a development build makes the same bytes
  // usable.
  EXPECT_EQ(refusal(development, keys_of(build_kind::release)),
            "Plugin \"chat_2_0_1\" not used due to a development signature, which this build does not "
            "trust.\r\n");
  EXPECT_EQ(refusal(development, keys_of(build_kind::release, "true")), "");
  EXPECT_EQ(refusal(development, keys_of(build_kind::development)), "");
  // Signed by the release key but naming the development role: the role decides.
  EXPECT_EQ(refusal(signed_file(header("development"), "release", &payload), keys_of(build_kind::development)),
            invalid);
}

TEST(PluginSignature, ExpectedSignatureAndRefusalsAccumulate) {
  const std::string good = signed_file(header(), "release", &payload);
  const vopa::trusted_keys keys = keys_of(build_kind::release);
  std::string announced;
  {
    qor_tesna::plugin_package parsed = qor_tesna::parse_plugin_package(good);
    announced = parsed.values.at("signature");
  }
  // A non-empty expected signature must equal the package's own; the empty default used elsewhere
  // compares nothing.
  EXPECT_EQ(refusal(good, keys, announced), "");
  const char mismatch[] = "Plugin \"chat_2_0_1\" not used due to mismatch in signature.\r\n";
  // Another first character: the test keys are made afresh, so the
  // signature may itself begin with any Base64 letter.
  const std::string other = (announced[0] == 'A' ? "B" : "A") + announced.substr(1);
  EXPECT_EQ(refusal(good, keys, other), mismatch) << "even when validly signed";

  std::string error_text;
  EXPECT_FALSE(qor_tesna::prepare_plugin_package(good, false, "other", error_text, keys));
  EXPECT_FALSE(qor_tesna::prepare_plugin_package(replaced(good, "pack", "pacK"), false, "", error_text, keys));
  // Refusals are appended, so a caller that tries several packages with one string gets a line for
  // each, in the order tried.
  EXPECT_EQ(error_text, std::string(mismatch) + invalid);

  // Unreadable packages add nothing.
  EXPECT_FALSE(qor_tesna::prepare_plugin_package("name=chat\n", false, "", error_text, keys));
  // With true the first argument is a path. A file that cannot be opened gives an empty result,
  // not an exception.
  EXPECT_FALSE(qor_tesna::prepare_plugin_package("/nonexistent/x.plugin", true, "", error_text, keys));
  EXPECT_EQ(error_text, std::string(mismatch) + invalid);
}

TEST(PluginSignature, TrustComesFromTheSystemLocationOnly) {
  settings_test::temp_config_dirs dirs;
  const std::string release = signed_file(header(), "release", &payload);
  const std::string development = signed_file(header("development"), "development", &payload);
  // The trusted keys are fetched anew on every call, so a setting written between two checks
  // counts from the next one.
  const auto usable = [](const std::string& content, build_kind kind) {
    return refusal(content, qor_tesna::plugin_trusted_keys(kind)).empty();
  };
  // The build's own keys are not the peer's.
  EXPECT_FALSE(usable(release, build_kind::release));

  riro::set_config_string_ex(riro::LocalMachine, vopa::release_key_setting, peer_keys::get().release,
                             riro::Persistent);
  riro::set_config_string_ex(riro::LocalMachine, vopa::development_key_setting, peer_keys::get().development,
                             riro::Persistent);
  EXPECT_TRUE(usable(release, build_kind::release));
  // Knowing the development key is not enough in a release build; it must also be accepted. A
  // development build needs no such setting.
  EXPECT_FALSE(usable(development, build_kind::release));
  EXPECT_TRUE(usable(development, build_kind::development));

  // The user's setting has to be tried before the system's: once the system location says "true",
  // the package is usable and the user's value would show nothing.
  riro::set_config_string_ex(riro::CurrentUser, vopa::accept_development_key_setting, "true", riro::Persistent);
  EXPECT_FALSE(usable(development, build_kind::release)) << "a user setting adds no trust";
  riro::set_config_string_ex(riro::LocalMachine, vopa::accept_development_key_setting, "true", riro::Persistent);
  EXPECT_TRUE(usable(development, build_kind::release));
}

}  // namespace
