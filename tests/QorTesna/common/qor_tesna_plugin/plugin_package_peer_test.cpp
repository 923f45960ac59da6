// The probe plug-in's package as the build makes it: packed by the build's
// packer, signed by openssl pkeyutl (raw PKCS#1 v1.5 over the SHA-512
// digest) with the build tree's development key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qor_tesna_plugin/plugin_signature.h"
#include "settings/config_store.h"
#include "settings/settings_support.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "text/base64.h"

namespace {

using vopa::build_kind;

std::string probe_package() {
  const std::string content = qor_test::read_file(QOR_PROBE_PACKAGE);
  EXPECT_FALSE(content.empty()) << QOR_PROBE_PACKAGE;
  return content;
}

std::string refusal(const std::string& content, const vopa::trusted_keys& keys) {
  std::string error_text;
  qor_tesna::prepare_plugin_package(content, false, "", error_text, keys);
  return error_text;
}

// Whether openssl, on its own, verifies the package: the signed text is the
// package without its signature line (the packer writes the header in key
// order), the signature the Base64 value of that line.
bool openssl_verifies(const std::string& content) {
  qor_test::temp_folder folder;
  // The packer writes the signature as the header's last line.
  const std::size_t line = content.rfind("\nsignature=", content.find('\0')) + 1;
  const std::size_t end = content.find('\n', line);
  std::string signature = content.substr(line + 10, end - line - 10);
  riro::decode_base64(signature, riro::base64_encoding);
  qor_test::write_file(folder.file("signed.txt"), content.substr(0, line) + content.substr(end + 1));
  qor_test::write_file(folder.file("signature.bin"), signature);
  const auto run = [](const std::vector<std::string>& argv) {
    return qor_test::run_program(argv, std::chrono::seconds(60));
  };
  const auto digest = run({"/usr/bin/openssl", "dgst", "-sha512", "-binary", "-out", folder.file("digest.bin"),
                           folder.file("signed.txt")});
  EXPECT_EQ(digest.exit_code, 0) << digest.errors;
  const auto verify = run({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                           QOR_DEVELOPMENT_PLUGIN_PUBLIC_KEY, "-in", folder.file("digest.bin"), "-sigfile",
                           folder.file("signature.bin")});
  EXPECT_TRUE(verify.finished);
  return verify.exit_code == 0;
}

TEST(PluginPackagePeer, BuildSignedProbePackageVerifiesWithOursAndWithOpenssl) {
  const std::string package = probe_package();
  const qor_tesna::plugin_package parsed = qor_tesna::parse_plugin_package(package);
  EXPECT_EQ(qor_tesna::plugin_package_full_name(parsed.values), "probe_1_0");
  EXPECT_EQ(parsed.values.at("signature_key"), "development");
  EXPECT_EQ(parsed.values.at("lib"), "libqor_probe_plugin_good.so");
  EXPECT_EQ(parsed.values.at("channels"), "probe");
  EXPECT_EQ(parsed.values.count("auto_start"), 0u);
  EXPECT_EQ(parsed.values.at("signature").size(), 684u) << "a 4096-bit signature";

  EXPECT_EQ(refusal(package, qor_tesna::plugin_trusted_keys(build_kind::development)), "");
  EXPECT_TRUE(openssl_verifies(package));

  // One payload byte flipped: both refuse.
  std::string flipped = package;
  flipped.back() ^= 0x01;
  EXPECT_NE(refusal(flipped, qor_tesna::plugin_trusted_keys(build_kind::development)), "");
  EXPECT_FALSE(openssl_verifies(flipped));
}

TEST(PluginPackagePeer, ReleaseBuildTakesTheProbeOnlyWithTheSystemSetting) {
  settings_test::temp_config_dirs dirs;
  const std::string package = probe_package();
  EXPECT_EQ(refusal(package, qor_tesna::plugin_trusted_keys(build_kind::release)),
            "Plugin \"probe_1_0\" not used due to a development signature, which this build does not "
            "trust.\r\n");
  riro::set_config_string_ex(riro::LocalMachine, vopa::accept_development_key_setting, "true",
                             riro::Persistent);
  EXPECT_EQ(refusal(package, qor_tesna::plugin_trusted_keys(build_kind::release)), "");
}

}  // namespace
