// Preparing the probe's package (signed with the build tree's development
// key, which a development build trusts) as the loading pass does: from a
// download, a shipped file and a cached file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugin_test_folders.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_extracted.h"
#include "qor_tesna_plugin/plugin_signature.h"
#include "support/test_files.h"

namespace {

using qor_tesna::plugin_def;
using qor_test::read_file;
using qor_test::write_file;

// Read once, before the cases run. The cases hand over these bytes and later compare files on disk
// with them.
const std::string probe = read_file(QOR_PROBE_PACKAGE);

plugin_def::values_map entry(const std::string& version, const std::string& signature) {
  return {{"name", "probe"}, {"version", version}, {"platform", "linux"}, {"signature", signature}};
}

std::string signature_of(const std::string& package) {
  return qor_tesna::parse_plugin_package(package).values.at("signature");
}

// Changes the first character only, so the result keeps its length and its Base64 alphabet: "Qx"
// becomes "Ax", and "Ax" becomes "Bx". It can differ from the real signature only by comparison.
std::string other_signature() {
  std::string other = signature_of(probe);
  other[0] = other[0] == 'A' ? 'B' : 'A';
  return other;
}

TEST(PluginPrepare, RefusalsLeaveNothingUnpacked) {
  // The texts below rest on a build that trusts the package's key, so another build kind ends the
  // case here.
  ASSERT_EQ(qor_tesna::plugin_build_kind(), vopa::build_kind::development);
  plugin_test::test_folders folders;
  const std::string announced = signature_of(probe);
  const struct {
    const char* what;
    plugin_def::values_map entry;
    std::string refusal;
  } cases[] = {
      {"another version in the list", entry("2.0", announced),
       "Plugin \"probe_1_0\" not used due to mismatch in name or version.\r\n"},
      {"another name in the list", [&] { auto e = entry("1.0", announced); e["name"] = "probe2"; return e; }(),
       "Plugin \"probe_1_0\" not used due to mismatch in name or version.\r\n"},
      {"another signature in the list", entry("1.0", other_signature()),
       "Plugin \"probe_1_0\" not used due to mismatch in signature.\r\n"},
  };
  for (const auto& c : cases) {
    // New for each row, so that the text of one refusal cannot join the next.
    std::string error_text;
    EXPECT_FALSE(plugin_def::prepare_plugin(probe, false, c.entry, error_text, true)) << c.what;
    EXPECT_EQ(error_text, c.refusal) << c.what;
  }
  // Holds only while no earlier case in this process has unpacked probe_1_0, because the registry
  // outlives a case. The case that unpacks it therefore stands further down; googletest keeps the
  // written order unless told to shuffle.
  EXPECT_EQ(qor_tesna::plugin_extracted::library_file("probe_1_0"), "");
  EXPECT_TRUE(std::filesystem::is_empty(folders.instance()));
  EXPECT_TRUE(std::filesystem::is_empty(folders.cache()));
}

TEST(PluginPrepare, DownloadIsUnpackedOnceAndCached) {
  plugin_test::test_folders folders;
  std::string error_text;
  // The second argument tells what the first one is: false for the package's bytes, true, as
  // further down, for the path of a file.
  const auto def = plugin_def::prepare_plugin(probe, false, entry("1.0", signature_of(probe)), error_text, true);
  ASSERT_TRUE(def) << error_text;
  EXPECT_EQ(error_text, "");
  EXPECT_EQ(def->status, plugin_def::avail_extracted);
  const std::string library = qor_tesna::plugin_extracted::library_file("probe_1_0");
  EXPECT_EQ(std::filesystem::path(library).filename(), "libqor_probe_plugin_good.so");
  // Searching backwards from position 0 can match only at the start, so this asks whether the path
  // begins with the instance folder.
  EXPECT_EQ(library.rfind(folders.instance() + "/", 0), 0u) << library;
  const std::string cached = def->get_plugin_path(folders.cache(), "plugin");
  EXPECT_EQ(read_file(cached), probe) << "the checked bytes are cached";

  // The cached copy is taken while it carries the list's signature; the
  // second preparation unpacks nothing.
  EXPECT_TRUE(plugin_def::prepare_plugin(cached, true, entry("1.0", signature_of(probe)), error_text, false));
  // The same path as after the first preparation: the library already unpacked is used again.
  EXPECT_EQ(qor_tesna::plugin_extracted::library_file("probe_1_0"), library);
  // A cached copy that is not the announced package is refused (and
  // downloaded again); a shipped one is never compared with the list.
  EXPECT_FALSE(plugin_def::prepare_plugin(cached, true, entry("1.0", other_signature()), error_text, false));
  EXPECT_EQ(error_text, "Plugin \"probe_1_0\" not used due to mismatch in signature.\r\n");
  // The definition builds the file name itself, so the shipped copy lies under the name expected
  // in that folder.
  const std::string shipped = def->get_plugin_path(folders.resource(), "plugin");
  write_file(shipped, probe);
  // The refusal just checked is still in the string and would make the last check fail.
  error_text.clear();
  EXPECT_TRUE(plugin_def::prepare_plugin(shipped, true, entry("1.0", other_signature()), error_text, true));
  EXPECT_EQ(error_text, "");
}

TEST(PluginPrepare, InstallerTakesTheProbePackage) {
  plugin_test::test_folders folders;
  write_file(folders.root("probe_1_0_linux.plugin"), probe);
  // Takes the folder that holds packages, not a single package. The target folder then has the
  // library unpacked under probe_1_0, the package itself byte for byte, and the index.
  plugin_def::extract_plugins(folders.root(""), folders.resource());
  EXPECT_TRUE(std::filesystem::exists(folders.resource() + "/probe_1_0/libqor_probe_plugin_good.so"));
  EXPECT_EQ(read_file(folders.resource() + "/probe_1_0_linux.plugin"), probe);
  EXPECT_TRUE(std::filesystem::exists(folders.resource() + "/plugins.map"));
}

}  // namespace
