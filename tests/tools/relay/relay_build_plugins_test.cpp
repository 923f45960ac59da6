// The build's plug-in folder as the stand-in serves it (tools/run,
// tools/relay/run): the desktop plug-in's signed package is in its
// "PLUGINS_LIST" answer and in the catalogue that a session's loading pass
// reads, with the header fields the pass needs to fetch, unpack and start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/test_files.h"
#include "tests/tools/relay/upgrade_services_fixture.h"
#include "tools/relay/plugin_catalogue.h"

namespace standin {
namespace {

using entry = std::map<std::string, std::string>;

const char* const desktop_file = "desktop_4_1_1_linux.plugin";

std::string desktop_size() {
  return std::to_string(qor_test::read_file(std::string(QOR_BUILD_PLUGINS_DIR) + "/" + desktop_file).size());
}

TEST(BuildPlugins, PluginsListNamesTheDesktopPackage) {
  qor_test::temp_folder programs;
  relay_test::upgrade_service_bench bench(QOR_BUILD_PLUGINS_DIR, programs.path());
  std::unique_ptr<mux_service> service = bench.open("PLUGINS_LIST");
  std::string ask;
  // Popped in the client's order: module, platform, interface, flavour,
  // language, country.
  for (const char* field : {"CH", "de", "", "1", "linux", "qortesna"})
    vopa::vopa_packet<std::string>::push(ask, std::string(field));
  vopa::vopa_packet<std::string>::push(ask, std::string("list"));
  service->received(*bench.channel, ask);
  ASSERT_EQ(bench.channel->replies.size(), 1u) << bench.channel->failure;

  std::string reply = bench.channel->replies[0];
  std::string command;
  std::vector<entry> entries;
  vopa::vopa_packet<std::string>::pop(reply, command);
  vopa::vopa_packet<std::vector<entry>>::pop(reply, entries);
  EXPECT_EQ(command, "list");
  const entry desktop = {{"file_name", desktop_file}, {"size", desktop_size()}, {"uniq", std::string("uniq:") + desktop_file}};
  EXPECT_NE(std::find(entries.begin(), entries.end(), desktop), entries.end());
}

TEST(BuildPlugins, TheCatalogueCarriesTheDesktopHeader) {
  const plugin_catalogue catalogue(QOR_BUILD_PLUGINS_DIR);
  const std::vector<entry> entries = catalogue.entries();
  const auto desktop = std::find_if(entries.begin(), entries.end(),
                                    [](const entry& e) { return e.count("name") && e.at("name") == "desktop"; });
  ASSERT_NE(desktop, entries.end());
  const struct {
    const char* key;
    std::string value;
  } fields[] = {{"version", "4.1.1"},         {"platform", "linux"},      {"channels", "desktop"},
                {"auto_start", "true"},       {"lib", "libdesktop.so"},   {"signature_key", "development"},
                {"size", desktop_size()}};
  for (const auto& f : fields) {
    ASSERT_TRUE(desktop->count(f.key)) << f.key;
    EXPECT_EQ(desktop->at(f.key), f.value) << f.key;
  }
  EXPECT_FALSE(desktop->at("signature").empty());
  EXPECT_EQ(catalogue.file_of_ticket(desktop->at("download_ticket")), desktop_file);
}

}  // namespace
}  // namespace standin
