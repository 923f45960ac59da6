/*
 * Tests the start-up steps that fill the configuration tree from files and stored grids, and the
 * static helpers that turn stored grids into connect parameters. Most tests use StartupConfig,
 * whose tree, loader, files and storage come from startup_fixture: they write a file or store
 * grids, run the code and compare the tree or the storage. Whole maps are compared where stray
 * keys matter. The tests of connect options work on plain maps without a fixture, while
 * GridConnectParams also writes to the "config" tree, where grid_connect_params finds the
 * command-line options.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config_init/configuration_init.h"
#include "config_init/plugin_interface_all.h"
#include "config_init/tesna_agent.h"
#include "config_init/tesna_version.h"
#include "config_init/startup_fixture.h"
#include "os/system_names.h"
#include "support/exception_text.h"

namespace {

using qor_tesna::configuration_init;
using riro::CurrentUser;
using riro::LocalMachine;
using startup_test::store_grid;
using startup_test::stored_setting;
using startup_test::string_map;

// The test framework builds a new object for each test, so a test starts with the fixture's own
// fresh members. Tests derive from this class and therefore reach the protected base.
class StartupConfig : public testing::Test, protected startup_test::startup_fixture {};

// polish_connect_options changes the map in place. The port list decides the flags: 80 sets http
// and 443 sets https, and a flag without its port is removed. An empty list is replaced by the
// default first, and "original" is filled from connect, or left empty without one.
TEST(ConnectOptions, PolishDerivesTheSchemeFlagsFromThePortList) {
  struct row {
    const char* name;
    string_map in;
    string_map expected;
  };
  // " 8080;80 9000 " is trimmed at its ends but keeps its inner separators. Its pieces are 8080,
  // 80 and 9000, so http is set, and the https flag given goes because 443 is missing. "8080,4430"
  // sets no flag, as pieces are compared whole.
  const std::vector<row> rows = {
      {"443 alone: https only, a stale http flag goes",
       {{"httpt_port", "443"}, {"http", "1"}, {"connect", "r.example"}},
       {{"httpt_port", "443"}, {"https", "1"}, {"connect", "r.example"}, {"original", "r.example"}}},
      {"empty list: the default with both flags",
       {{"httpt_port", ""}},
       {{"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"}, {"original", ""}}},
      {"blanks only count as empty", {{"httpt_port", " \t\r\n"}},
       {{"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"}, {"original", ""}}},
      {"trimmed, split at ';', ',' and blanks",
       {{"httpt_port", " 8080;80 9000 "}, {"https", "1"}},
       {{"httpt_port", "8080;80 9000"}, {"http", "1"}, {"original", ""}}},
      {"a port only containing 80 is not 80", {{"httpt_port", "8080,4430"}},
       {{"httpt_port", "8080,4430"}, {"original", ""}}},
      {"absent list", {}, {{"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"}, {"original", ""}}},
  };
  for (const row& r : rows) {
    string_map options = r.in;
    configuration_init::polish_connect_options(options);
    EXPECT_EQ(options, r.expected) << r.name;
  }
}

// Works the other way round from polishing: the flags decide whether 80 and 443 belong in the
// list, whatever the list itself says.
TEST(ConnectOptions, UnpolishTakesWebPortsFromTheFlags) {
  struct row {
    const char* name;
    string_map in;
    std::string expected_ports;
  };
  // "7615,443,80" with https alone loses both web ports and gets 443 back. "9000,,7615 10000"
  // sorts as text, so 10000 comes before 7615, and the web ports are appended after the sorted
  // rest. An empty list starts from 7615, but "80;443" without flags ends up empty: the default is
  // for an empty input, not for a list emptied on the way.
  const std::vector<row> rows = {
      {"https set, http absent", {{"httpt_port", "7615,443,80"}, {"https", "1"}}, "7615,443"},
      {"empty list, http only", {{"httpt_port", ""}, {"http", "1"}}, "7615,80"},
      {"web ports without flags go", {{"httpt_port", "80;443"}}, ""},
      {"sorted by bytes, empties dropped, 80 before 443",
       {{"httpt_port", "9000,,7615 10000"}, {"http", "1"}, {"https", "x"}}, "10000,7615,9000,80,443"},
      {"an empty flag counts as unset", {{"httpt_port", "7615"}, {"http", ""}}, "7615"},
  };
  for (const row& r : rows) {
    string_map options = r.in;
    configuration_init::unpolish_connect_options_ports(options);
    string_map expected = r.in;
    // The port list is the one entry that may change; the flags stay, even an empty one.
    expected["httpt_port"] = r.expected_ports;
    EXPECT_EQ(options, expected) << r.name;
  }
}

TEST_F(StartupConfig, PlatformInfoIsFilledOnceWithTheProgramFacts) {
  // No loader method is called first: constructing the fixture's loader has already filled this
  // branch.
  const string_map info = tree->get_map("platform_info");
  EXPECT_EQ(info.at("platform"), "mac");
  EXPECT_EQ(info.at("flavor"), "");
  EXPECT_EQ(info.at("os_arch"), vopa::os_arch());
  EXPECT_EQ(info.at("os_version"), vopa::os_version());
  EXPECT_EQ(info.at("product"), "Qor Tesna");
  EXPECT_EQ(info.at("version"), "4.1.1");
  EXPECT_EQ(info.at("plugin_interface"), "121-123");
  EXPECT_EQ(info.at("agent"), qor_tesna::tesna_agent());
  EXPECT_TRUE(info.count("mac_address"));
  // The eight facts compared above and mac_address, which is just looked for because its value
  // depends on the machine.
  EXPECT_EQ(info.size(), 9u);

  // A second loader over the same tree leaves what the first one wrote.
  tree->set("platform_info.product", "changed");
  tree->set("platform_info.extra", "kept");
  configuration_init second(tree);
  EXPECT_EQ(tree->get("platform_info.product"), "changed");
  EXPECT_EQ(tree->get("platform_info.extra"), "kept");
}

TEST(PlatformTexts, TheAgentCarriesTheVersionAndThePlatform) {
  const std::string agent = qor_tesna::tesna_agent();
  // With position 0, rfind can match at the very start alone, which makes this a test for a
  // prefix. What follows "(Linux; " is left open except for the closing bracket.
  EXPECT_EQ(agent.rfind(std::string("Qor-Tesna-Client/") + qor_tesna::tesna_version() + " (Linux; ", 0),
            0u)
      << agent;
  EXPECT_EQ(agent.back(), ')');
}

TEST_F(StartupConfig, ConfigurationFileWithoutItsSectionPublishesNothing) {
  struct row {
    const char* name;
    const char* content;  // null: no file
  };
  const std::vector<row> rows = {
      {"missing file", nullptr},
      {"other sections only", "[Other]\ngrid_conf=G\ngrid_id=7\nconnect=r.example\n"},
      {"empty file", ""},
      {"unparseable (empty key) counts as missing", "[QorTesna]\ngrid_conf=G\n=x\n"},
  };
  // The rows share one tree, so they also show that repeated reads leave nothing behind.
  for (const row& r : rows) {
    const std::string path = r.content ? file("configuration.ini", r.content) : files.file("absent.ini");
    loader.read_conf(path);
    // An empty grid_conf is written even when no section was found. In the last row the line with
    // the empty key spoils the whole file, so the "G" read before it is not kept.
    EXPECT_EQ(tree->get_map("config"), (string_map{{"grid_conf", ""}})) << r.name;
    EXPECT_EQ(tree->get_size("config"), 1u) << r.name;
    EXPECT_EQ(tree->get_size("grids"), 0u) << r.name;
    // Storage must not even be created, which a look at its content alone would not show.
    EXPECT_FALSE(std::filesystem::exists(storage.user())) << r.name;
  }
}

TEST_F(StartupConfig, ConfiguredGridWithoutRelayIsCopiedButNotRegistered) {
  loader.read_conf(file("configuration.ini", "[QorTesna]\ngrid_conf=My Grid!\ngrid_id=7\nconnect=\nx=1\n"));
  // The section is copied with all its keys, even the unknown x, and the grid name loses its '!'.
  // The empty connect keeps the grid out of both "grids" and the storage.
  EXPECT_EQ(tree->get_map("config"),
            (string_map{{"grid_conf", "My Grid"}, {"grid_id", "7"}, {"connect", ""}, {"x", "1"}}));
  EXPECT_EQ(tree->get_size("grids"), 0u);
  EXPECT_FALSE(std::filesystem::exists(storage.user()));
}

TEST_F(StartupConfig, ConfiguredGridIsPublishedAndStoredWithItsPortList) {
  struct row {
    const char* name;
    const char* extra;  // lines added to the section
    const char* stored_ports;
  };
  // In the first row tcp_ports is stored as it stands, and neither http nor httpt_port=9 has a
  // say. Without tcp_ports the list is built from the flags: an empty httpt_port with http gives
  // "7615,80", and "7615,443,80" with https alone gives "7615,443". With no port keys at all, 7615
  // remains.
  const std::vector<row> rows = {
      {"tcp_ports wins over the flags", "tcp_ports=443\nhttp=1\nhttpt_port=9\n", "443"},
      {"no tcp_ports, empty list, http only", "httpt_port=\nhttp=1\n", "7615,80"},
      {"no tcp_ports, https only", "httpt_port=7615,443,80\nhttps=1\n", "7615,443"},
      {"no ports at all", "", "7615"},
  };
  for (const row& r : rows) {
    // Needed before each row: values already stored win over the file, so the ports of the row
    // before would stay.
    clear_storage();
    const std::string section =
        std::string("[QorTesna]\ngrid_conf=My Grid!\ngrid_id=g7\nconnect=r.example\n") + r.extra;
    loader.read_conf(file("configuration.ini", section));

    // The key is the encoded grid name, with '+' for the blank; grid_conf inside it keeps the
    // plain name.
    EXPECT_EQ(tree->get_map("grids.My+Grid"),
              (string_map{{"grid_conf", "My Grid"}, {"grid_id", "g7"}, {"address", "r.example"},
                          {"service", "Qor Tesna"}, {"type", "config"}}))
        << r.name;
    EXPECT_EQ(stored_setting(CurrentUser, "My Grid", "grid_id"), "g7") << r.name;
    EXPECT_EQ(stored_setting(CurrentUser, "My Grid", "Qor Tesna::address"), "r.example") << r.name;
    EXPECT_EQ(stored_setting(CurrentUser, "My Grid", "Qor Tesna::ports"), r.stored_ports) << r.name;
    // "config" holds the section as written, without the polished ports.
    EXPECT_EQ(tree->get("config.original"), "") << r.name;
    EXPECT_EQ(tree->get("config.connect"), "r.example") << r.name;
  }
}

TEST_F(StartupConfig, ConfiguredGridKeepsWhatTheUserStoredAndFillsOnlyGaps) {
  // Has an id and ports but no address, so the address is the one value the file may add.
  store_grid(CurrentUser, "G", {{"grid_id", "user-id"}, {"Qor Tesna::ports", "7615"}});
  loader.read_conf(file("configuration.ini", "[QorTesna]\ngrid_conf=G\ngrid_id=conf-id\nconnect=r.example\ntcp_ports=443\n"));
  EXPECT_EQ(stored_setting(CurrentUser, "G", "grid_id"), "user-id");
  EXPECT_EQ(stored_setting(CurrentUser, "G", "Qor Tesna::address"), "r.example");
  EXPECT_EQ(stored_setting(CurrentUser, "G", "Qor Tesna::ports"), "7615");
  // The tree takes the id from the file, although the storage keeps the user's.
  EXPECT_EQ(tree->get("grids.G.grid_id"), "conf-id");
}

TEST_F(StartupConfig, ConfigurationCopiesOptionsOnlyWhereTheTreeHasNone) {
  // Set before the file is read, so "shipped" must not replace it. DisableTopMostWindow has no
  // value yet and is copied.
  tree->set("options.customization", "from command line");
  loader.read_conf(file("configuration.ini",
                        "[QorTesna]\nlanguage=de\nDisableTopMostWindow=1\ncustomization=shipped\n"));
  EXPECT_EQ(tree->get("platform_info.language"), "de");
  EXPECT_EQ(tree->get("options.DisableTopMostWindow"), "1");
  EXPECT_EQ(tree->get("options.customization"), "from command line");
}

TEST_F(StartupConfig, BranchPairsGoToPlatformInfoAndBranch) {
  // "%20" and '+' both decode to a blank, and the line end at the close of the file is not part of
  // the last value.
  loader.read_branch(file("branch.txt", "a=1&b=x%20y&product=Qor+Branded\r\n"));
  for (const char* root : {"platform_info", "branch"}) {
    EXPECT_EQ(tree->get(std::string(root) + ".a"), "1") << root;
    EXPECT_EQ(tree->get(std::string(root) + ".b"), "x y") << root;
  }
  // A branch file may replace a fact the loader has already filled in; facts it does not name
  // stay.
  EXPECT_EQ(tree->get("platform_info.product"), "Qor Branded");
  EXPECT_EQ(tree->get("platform_info.platform"), "mac");
}

TEST_F(StartupConfig, BranchNamesThatAreNotOneMemberAreSkipped) {
  // Of the four names just "ok" is plain: the others hold an index, a dot, or 65 characters where
  // 64 are allowed.
  loader.read_branch(file("branch.txt", "x[100000000]=1&a.b=2&ok=3&" + std::string(65, 'k') + "=4"));
  EXPECT_EQ(tree->get_map("branch"), (string_map{{"ok", "3"}}));
  EXPECT_EQ(tree->get_size("branch"), 1u);
  EXPECT_EQ(tree->get_size("platform_info.x"), 0u);
}

TEST_F(StartupConfig, MissingBranchFileChangesNothing) {
  // Taken as a snapshot because some of these facts differ between machines and cannot be written
  // down here.
  const string_map before = tree->get_map("platform_info");
  loader.read_branch(files.file("absent.txt"));
  loader.read_branch(files.path());  // a folder
  EXPECT_EQ(tree->get_map("platform_info"), before);
  EXPECT_EQ(tree->get_size("branch"), 0u);
}

TEST_F(StartupConfig, StoredGridsArePublishedUserFirst) {
  store_grid(CurrentUser, "Both", {{"grid_id", "1"}, {"Qor Tesna::address", "user.example"}});
  store_grid(LocalMachine, "Both", {{"grid_id", "1"}, {"Qor Tesna::address", "system.example"}});
  store_grid(LocalMachine, "Same id", {{"grid_id", "1"}, {"API::address", "other.example"}});
  store_grid(LocalMachine, "Perlind", {{"grid_id", "2"}, {"Qor Perlind::address", "p.example"},
                                        {"API::address", "api.example"}});
  store_grid(CurrentUser, "No address", {{"grid_id", "3"}, {"Qor Tesna::ports", "443"}});
  store_grid(CurrentUser, "No id", {{"Qor Tesna::address", "n.example"}});
  loader.grid_read();

  // Two of the six entries remain. The system's "Both" repeats a name and id already seen, and
  // "Same id" repeats id 1 under another name. "No address" has ports alone, and "No id" lacks its
  // grid_id. "Perlind" has two addresses, and the one under "Qor Perlind" is taken before the one
  // under "API".
  EXPECT_EQ(tree->get_size("grids"), 2u);
  EXPECT_EQ(tree->get_map("grids.Both"),
            (string_map{{"grid_conf", "Both"}, {"grid_id", "1"}, {"address", "user.example"},
                        {"service", "Qor Tesna"}, {"type", "user"}}));
  EXPECT_EQ(tree->get_map("grids.Perlind"),
            (string_map{{"grid_conf", "Perlind"}, {"grid_id", "2"}, {"address", "p.example"},
                        {"service", "Qor Perlind"}, {"type", "system"}}));
}

TEST_F(StartupConfig, GridWithoutAddressAtTheFirstLocationIsLeftForTheSecond) {
  // A user grid that is skipped marks neither its id nor its name as seen.
  store_grid(CurrentUser, "G", {{"grid_id", "1"}});
  store_grid(LocalMachine, "G", {{"grid_id", "1"}, {"API::address", "api.example"}});
  loader.grid_read();
  EXPECT_EQ(tree->get("grids.G.type"), "system");
  EXPECT_EQ(tree->get("grids.G.service"), "API");
}

// grid_connect_params is static and is handed no tree, so the command-line options have to be
// placed in the "config" tree for it to find them.
class GridConnectParams : public StartupConfig {
 protected:
  GridConnectParams() : config(qor_tesna::configuration_simple("config")) {}
  // The "config" tree outlives the test, and options left in it would count as command-line
  // options in the next one.
  ~GridConnectParams() override { config->erase("app_on.load.connect"); }

  // The command-line connect options that grid_connect_params starts from.
  void command_line(const string_map& options) { config->set_map("app_on.load.connect", options); }

  vopa::refc_obj<qor_tesna::configuration_i> config;
};

TEST_F(GridConnectParams, BuildsParametersFromStorageAndCommandLine) {
  struct row {
    const char* name;
    string_map user;    // the grid "G" in user storage ({} stores nothing)
    string_map system;  // and in system storage
    string_map command_line;
    const char* service;
    string_map expected;
  };
  const std::string tesna = "Qor Tesna";
  // In the second row the user's grid has an address under API alone, so the relay from the
  // command line is used and query_address records the service asked for. Without that relay, in
  // the third row, api.example itself becomes the relay. In the sixth row the user's grid has no
  // address, so sys.example comes from the system, but the user's ports 7615 still win over the
  // system's 443; as 7615 is no web port, neither flag is set.
  const std::vector<row> rows = {
      {"address under the service asked for",
       {{"grid_id", "1"}, {"Qor Tesna::address", "t.example"}, {"Qor Tesna::ports", "443"}},
       {},
       {},
       "Qor Tesna",
       {{"connect", "t.example"}, {"httpt_port", "443"}, {"https", "1"}, {"original", "t.example"}}},
      {"address only under API, command line names the relay",
       {{"grid_id", "1"}, {"API::address", "api.example"}},
       {},
       {{"connect", "cmd.example"}},
       "Qor Tesna",
       {{"connect", "cmd.example"}, {"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"},
        {"original", "cmd.example"}, {"query_address", "Qor Tesna"}}},
      {"address only under API, no command line: taken as the service's",
       {{"grid_id", "1"}, {"API::address", "api.example"}},
       {},
       {},
       "Qor Tesna",
       {{"connect", "api.example"}, {"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"},
        {"original", "api.example"}}},
      {"an empty relay on the command line is no relay",
       {{"grid_id", "1"}, {"API::address", "api.example"}},
       {},
       {{"connect", ""}},
       "Qor Tesna",
       {{"connect", "api.example"}, {"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"},
        {"original", "api.example"}}},
      {"command-line ports win over stored ones",
       {{"grid_id", "1"}, {"Qor Tesna::address", "t.example"}, {"Qor Tesna::ports", "443"}},
       {},
       {{"httpt_port", "80"}, {"hint", "h"}},
       "Qor Tesna",
       {{"connect", "t.example"}, {"httpt_port", "80"}, {"http", "1"}, {"hint", "h"},
        {"original", "t.example"}}},
      {"user grid without address: system address, user ports",
       {{"grid_id", "1"}, {"API::ports", "7615"}},
       {{"Qor Perlind::address", "sys.example"}, {"Qor Perlind::ports", "443"}},
       {},
       "Qor Tesna",
       {{"connect", "sys.example"}, {"httpt_port", "7615"}, {"original", "sys.example"}}},
      {"system grid only", {}, {{"Qor Tesna::address", "sys.example"}}, {}, "Qor Tesna",
       {{"connect", "sys.example"}, {"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"},
        {"original", "sys.example"}}},
      {"a service outside the table", {{"Custom::address", "c.example"}}, {}, {{"connect", "x"}}, "Custom",
       {{"connect", "x"}, {"httpt_port", "7615,443,80"}, {"http", "1"}, {"https", "1"},
        {"original", "x"}}},
  };
  for (const row& r : rows) {
    // Rows reuse the name "G", so a grid left from the row before would mix with this one.
    clear_storage();
    if (!r.user.empty()) store_grid(CurrentUser, "G", r.user);
    if (!r.system.empty()) store_grid(LocalMachine, "G", r.system);
    // Also done for an empty map, which has to clear the options of the row before.
    command_line(r.command_line);
    // On success the parameters are replaced as a whole, so this entry must be gone afterwards.
    string_map params = {{"stale", "gone"}};
    EXPECT_TRUE(configuration_init::grid_connect_params("G", r.service, params)) << r.name;
    EXPECT_EQ(params, r.expected) << r.name;
  }
}

TEST_F(GridConnectParams, UnstoredGridLeavesParametersAlone) {
  store_grid(CurrentUser, "Other", {{"grid_id", "1"}, {"Qor Tesna::address", "o.example"}});
  command_line({{"connect", "cmd.example"}});
  // An empty name is treated like that of a grid that is not stored.
  for (const char* name : {"G", ""}) {
    string_map params = {{"kept", "1"}};
    EXPECT_FALSE(configuration_init::grid_connect_params(name, "Qor Tesna", params)) << name;
    // Failure leaves the caller's map as it was, unlike success, which discards old entries.
    EXPECT_EQ(params, (string_map{{"kept", "1"}})) << name;
  }
}

TEST_F(GridConnectParams, StoredGridWithoutAnyAddressThrows) {
  // The grid exists at both locations, so this is not the case that returns false. The relay on
  // the command line does not replace the missing stored address either.
  store_grid(CurrentUser, "G", {{"grid_id", "1"}, {"Qor Tesna::ports", "443"}});
  store_grid(LocalMachine, "G", {{"grid_id", "1"}});
  command_line({{"connect", "cmd.example"}});
  string_map params;
  const std::string failure =
      qor_test::failure_of([&] { configuration_init::grid_connect_params("G", "Qor Tesna", params); });
  EXPECT_NE(failure.find("grid_connect_params"), std::string::npos) << failure;
}

TEST_F(StartupConfig, GridIsFoundByItsRelayAddress) {
  store_grid(CurrentUser, "No id", {{"Qor Tesna::address", "r.example"}});
  store_grid(CurrentUser, "Ports", {{"grid_id", "1"}, {"Qor Tesna::address", "r.example"},
                                    {"Qor Tesna::ports", "443"}});
  store_grid(CurrentUser, "Api", {{"grid_id", "2"}, {"Qor Tesna::address", "other.example"},
                                  {"API::address", "api.example"}});
  // Has no address under "Qor Tesna". If a missing address read as an empty one, this grid would
  // match the last row below.
  store_grid(CurrentUser, "Partial", {{"grid_id", "5"}, {"Qor Perlind::address", "p.example"}});
  store_grid(LocalMachine, "System", {{"grid_id", "3"}, {"Qor Tesna::address", "r.example"}});
  store_grid(LocalMachine, "Sys only", {{"grid_id", "4"}, {"Qor Perlind::address", "s.example"}});
  struct row {
    const char* address;
    const char* ports;
    const char* expected;
  };
  // "No id" holds r.example too but is passed over, as it has no grid_id. Empty ports match any
  // grid, so "Ports" is found. With "7615,443" its stored 443 differs, and the search goes on to
  // "System", which has no ports stored and so accepts any. "Api" is found through its second
  // address.
  const std::vector<row> rows = {
      {"r.example", "443", "Ports"},
      {"r.example", "", "Ports"},
      {"r.example", "7615,443", "System"},  // user ports differ, system has none
      {"api.example", "80", "Api"},
      {"s.example", "", "Sys only"},
      {"R.example", "", ""},  // exact match only
      {"nowhere", "", ""},
      {"", "", ""},  // grids missing a service's address never match an empty one
  };
  for (const row& r : rows)
    EXPECT_EQ(configuration_init::grid_conf_from_address(r.address, r.ports), r.expected)
        << r.address << " " << r.ports;
}

}  // namespace
