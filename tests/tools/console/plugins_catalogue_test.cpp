// The packaged plug-in catalogue that the console falls back to when the
// server lists no plug-ins.
#include "tools/console/plugins_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/test_files.h"

namespace {

using qor_console::decode_plugins_info;
using qor_console::plugin_catalogue;

// Packs with the packet code itself, so the good bytes follow the format without being spelled out
// here.
std::string packed(const plugin_catalogue& catalogue) {
  std::string bytes;
  vopa::vopa_packet<plugin_catalogue>::push(bytes, catalogue);
  return bytes;
}

TEST(PluginsCatalogue, OnlyExactlyOneCatalogueDecodes) {
  // The two entries differ in their fields: the second has no version, and must come back without
  // one.
  const plugin_catalogue two = {{{"name", "desktop"}, {"version", "3"}}, {{"name", "chat"}}};
  const std::string good = packed(two);
  struct row {
    const char* name;
    std::string bytes;
    plugin_catalogue expected;
  };
  // A failed decode and an empty catalogue look the same to the caller, so the bad inputs expect
  // {} just as "none listed" does. "cut short" loses its first byte, not its last.
  const std::vector<row> rows = {
      {"two plug-ins", good, two},
      {"none listed", packed({}), {}},
      {"empty file", "", {}},
      {"cut short", good.substr(1), {}},
      {"a byte before the packet", "x" + good, {}},
      {"not a packet", "name=desktop\n", {}},
  };
  // An EXPECT goes on after a failure, so one run reports every bad row by its name.
  for (const row& r : rows) EXPECT_EQ(decode_plugins_info(r.bytes), r.expected) << r.name;
}

TEST(PluginsCatalogue, AFileIsReadWholeAndAMissingOneGivesNothing) {
  qor_test::temp_folder folder;
  const plugin_catalogue one = {{{"name", "desktop"}}};
  qor_test::write_file(folder.file("plugins.info"), packed(one));
  EXPECT_EQ(qor_console::read_plugins_info(folder.file("plugins.info")), one);
  // The folder exists but this file was never written, so the result is an empty catalogue and not
  // an error.
  EXPECT_TRUE(qor_console::read_plugins_info(folder.file("missing.info")).empty());
}

}  // namespace
