#include "qor_tesna_plugin/plugin_installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package/extraction.h"
#include "package/package_test_support.h"
#include "qor_tesna_plugin/plugins_map.h"
#include "signed/signed_support.h"
#include "support/test_files.h"

namespace {

using package_test::lzma_pack;
using package_test::minitar;
using package_test::with_size;
using qor_test::read_file;
using qor_test::write_file;
using signed_test::peer_keys;
using signed_test::signed_file;
using signed_test::string_map;

vopa::trusted_keys release_only() { return {peer_keys::get().release, ""}; }

// A package of name and version whose pack root is the full name, holding
// a library and a second file.
std::string package(const std::string& name, const std::string& version, const std::string& extra = "") {
  std::string root = name + "_" + version;
  for (char& c : root)
    if (c == '.') c = '_';
  const std::string pack = lzma_pack(minitar(root, {{"lib" + name + ".so", "ELF" + extra}, {"data/x", "x"}}));
  string_map entries{{"name", name}, {"version", version}, {"platform", "linux"}};
  if (!extra.empty()) entries["extra"] = extra;
  return signed_file(entries, "release", &pack);
}

// A string in the index's packet form: its bytes, then its length as a
// one-byte number and the count byte 1 (every string here is shorter than
// 256 bytes).
std::string s(const std::string& text) {
  EXPECT_LT(text.size(), 256u);
  return text + static_cast<char>(text.size()) + '\x01';
}

TEST(PluginInstaller, IndexBytesOfTwoEntries) {
  qor_test::temp_folder folder;
  write_file(folder.file("a_1_linux.plugin"), package("a", "1"));
  write_file(folder.file("b_2_0_linux.plugin"), package("b", "2.0"));
  write_file(folder.file("not_a_package.txt"), "x");
  qor_tesna::install_plugin_packages(folder.path(), "", release_only());

  const std::string a = folder.file("a_1"), b = folder.file("b_2_0");
  EXPECT_EQ(read_file(a + "/liba.so"), "ELF");
  EXPECT_EQ(read_file(b + "/data/x"), "x");
  const std::string a_signature = qor_tesna::parse_plugin_package(package("a", "1")).values.at("signature");
  const std::string b_signature =
      qor_tesna::parse_plugin_package(package("b", "2.0")).values.at("signature");
  // Each entry: 5 pairs (count 05 01); last the 2 entries (02 01).
  const std::string golden =
      s("a_1") + s("name") + s("a") + s("path") + s(a) + s("platform") + s("linux") + s("signature") +
      // A 512-byte signature is 684 Base64 characters: length AC 02, two bytes.
      a_signature + "\xac\x02\x02" + s("version") + s("1") + "\x05\x01" + s("b_2_0") + s("name") + s("b") +
      s("path") + s(b) + s("platform") + s("linux") + s("signature") + b_signature + "\xac\x02\x02" +
      s("version") + s("2.0") + "\x05\x01" + "\x02\x01";
  ASSERT_EQ(a_signature.size(), 684u);
  EXPECT_EQ(read_file(folder.file("plugins.map")), golden);
}

TEST(PluginInstaller, SecondRunKeepsAndReplacesEntries) {
  qor_test::temp_folder first, second, destination;
  write_file(first.file("a_1_linux.plugin"), package("a", "1"));
  write_file(first.file("b_2_linux.plugin"), package("b", "2"));
  qor_tesna::install_plugin_packages(first.path(), destination.path(), release_only());

  write_file(second.file("b_2_linux.plugin"), package("b", "2", "new"));
  write_file(second.file("c_3_linux.plugin"), package("c", "3"));
  // Refused: the signature no longer covers the header.
  write_file(second.file("d_4_linux.plugin"), "extra=1\n" + package("d", "4"));
  qor_tesna::install_plugin_packages(second.path() + "/", destination.path() + "/", release_only());

  const qor_tesna::plugins_index index =
      qor_tesna::decode_plugins_index(read_file(destination.file("plugins.map")));
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("a_1").at("path"), destination.file("a_1"));
  EXPECT_EQ(index.at("b_2").at("extra"), "new");
  EXPECT_EQ(index.at("c_3").at("name"), "c");
  // The packages are copied beside what they unpacked; the refused one is not.
  EXPECT_EQ(read_file(destination.file("c_3_linux.plugin")), read_file(second.file("c_3_linux.plugin")));
  EXPECT_FALSE(std::filesystem::exists(destination.file("d_4_linux.plugin")));
  EXPECT_FALSE(std::filesystem::exists(destination.file("d_4")));
  // b's folder was claimed again: the second unpack went to a numbered sibling or
  // the same folder, and the index names the one that holds the new library.
  EXPECT_EQ(read_file(index.at("b_2").at("path") + "/libb.so"), "ELFnew");
}

TEST(PluginInstaller, NothingToInstallWritesNoIndex) {
  qor_test::temp_folder folder;
  write_file(folder.file("broken.plugin"), "no header end");
  // Signed, but a NUL right after the header: nothing to unpack.
  const std::string empty;
  write_file(folder.file("e_1_linux.plugin"),
             signed_file({{"name", "e"}, {"version", "1"}, {"platform", "linux"}}, "release", &empty));
  qor_tesna::install_plugin_packages(folder.path(), "", release_only());
  EXPECT_FALSE(std::filesystem::exists(folder.file("plugins.map")));
}

TEST(PluginInstaller, DeclaredUnpackedSizeOverTheCapIsRefusedBeforeDecoding) {
  qor_test::temp_folder folder;
  const std::string pack = lzma_pack(minitar("big_1", {{"libbig.so", "ELF"}}));
  // The stream is real and short: only the header's claim differs. Decoding
  // would fail on it (bad stream); the cap answers first.
  const std::string over = with_size(pack, vopa::max_unpacked_pack_size + 1);
  EXPECT_EQ(vopa::extract_lz_files(folder.path(), over, nullptr, nullptr, ""), vopa::extract_too_large);
  EXPECT_EQ(vopa::extract_lz_files(folder.path(), with_size(pack, vopa::max_unpacked_pack_size), nullptr,
                                   nullptr, ""),
            vopa::extract_bad_stream);
  EXPECT_EQ(vopa::extract_lz_files_ex(folder.path(), over, nullptr), nullptr);

  write_file(folder.file("big_1_linux.plugin"),
             signed_file({{"name", "big"}, {"version", "1"}, {"platform", "linux"}}, "release", &over));
  qor_tesna::install_plugin_packages(folder.path(), "", release_only());
  EXPECT_FALSE(std::filesystem::exists(folder.file("big_1")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("plugins.map")));
}

TEST(PluginInstaller, PackEntriesOverTheCapAreRefused) {
  qor_test::temp_folder folder;
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i <= vopa::max_pack_entries; ++i) entries.emplace_back("f" + std::to_string(i), "");
  EXPECT_EQ(vopa::extract_lz_files(folder.path(), lzma_pack(minitar("many", entries)), nullptr, nullptr, ""),
            vopa::extract_too_large);
  EXPECT_FALSE(std::filesystem::exists(folder.file("many")));
  entries.pop_back();
  EXPECT_EQ(vopa::extract_lz_files(folder.path(), lzma_pack(minitar("many", entries)), nullptr, nullptr, ""),
            vopa::extract_done);
}

}  // namespace
