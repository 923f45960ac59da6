// Reading and writing through a view: the nine origins, the walk from the
// most specific one down, the command-line bindings, the stored settings
// and what a view's owner finds as its paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/config_store.h"
#include "settings_fixture.h"
#include "support/test_files.h"

namespace {

using qor_tesna::settings;

using lines = std::vector<std::string>;
using plugin_abi::settings_origin;
using settings_fixture::json;

class Origins : public settings_fixture::SettingsStore {
 protected:
  // The text and origin a read with origin -1 finds, or "none".
  static std::string found(const settings& view, const std::string& key) {
    settings_origin origin = plugin_abi::DefaultValue;
    std::string value;
    if (!view.get(key, value, origin)) return "none";
    return value + "@" + std::to_string(origin);
  }
  // The text read at one origin, or "none".
  static std::string at(const settings& view, const std::string& key, int origin) {
    settings_origin asked = static_cast<settings_origin>(origin);
    std::string value;
    if (!view.get(key, value, asked)) return "none";
    EXPECT_EQ(asked, origin) << "a given origin is not written back";
    return value;
  }
  static settings_origin origin(int n) { return static_cast<settings_origin>(n); }
};

TEST_F(Origins, DefaultThenTheUsersStoredValue) {
  add("desktop", R"({"settings": {"view_quality": {"text": "Quality", "type": "text", "default": "high_speed"}}})");
  const auto view = loaded("");
  EXPECT_EQ(found(*view, "desktop.view_quality"), "high_speed@0");

  const auto changes = listen("desktop.view_quality");
  EXPECT_TRUE(view->set("desktop.view_quality", "64k", plugin_abi::RegistryCurrentUser));
  EXPECT_EQ(found(*view, "desktop.view_quality"), "64k@5");
  EXPECT_EQ(riro::get_config_string_ex(riro::CurrentUser, "Qor Tesna\\desktop\\view_quality", nullptr), "64k");
  EXPECT_EQ(qor_test::read_file(dirs.user() + "Qor+Tesna/desktop/view_quality"), "64k");
  EXPECT_EQ(changes->calls.load(), 1);
}

// With a value at every origin, each read with origin -1 finds the most
// specific one left; features never come from the stored settings, other
// items never from the features.
TEST_F(Origins, TheWalkStartsAtTheMostSpecificOrigin) {
  add("walk", R"({"settings": {"plain": {"text": "P", "type": "text", "default": "v0", "cmd": {"on": "connect"}}},
                  "features": {"feat": {"text": "F", "type": "text", "default": "v0", "cmd": {"on": "connect"}}}})");
  const auto view = node_view("walk_node");
  const auto put = [&](const std::string& key, int origin) {
    const std::string value = "v" + std::to_string(origin);
    if (origin == 4 || origin == 5)
      riro::set_config_string_ex(origin == 4 ? riro::LocalMachine : riro::CurrentUser,
                                 "Qor Tesna\\walk\\" + key, value, riro::Persistent);
    else if (origin == 6)
      tree()->set_element(view->path(6) + "connect.walk." + key, json('"' + value + '"'));
    else if (origin != 0)
      tree()->set_element(view->path(origin) + "walk." + key, json('"' + value + '"'));
  };
  const auto drop = [&](const std::string& key, int origin) {
    if (origin == 4 || origin == 5)
      riro::set_config_string_ex(origin == 4 ? riro::LocalMachine : riro::CurrentUser,
                                 "Qor Tesna\\walk\\" + key, "", riro::Persistent);
    else if (origin == 6)
      tree()->erase(view->path(6) + "connect.walk." + key);
    else
      tree()->erase(view->path(origin) + "walk." + key);
  };
  const struct {
    const char* key;
    std::vector<int> order;
  } items[] = {{"plain", {7, 6, 5, 4, 3, 2, 1, 0}}, {"feat", {8, 7, 6, 3, 2, 1, 0}}};
  for (const auto& item : items) {
    SCOPED_TRACE(item.key);
    for (int origin = 1; origin <= 8; ++origin) put(item.key, origin);
    const std::string key = std::string("walk.") + item.key;
    for (int origin : item.order) {
      EXPECT_EQ(found(*view, key), "v" + std::to_string(origin) + "@" + std::to_string(origin));
      drop(item.key, origin);
    }
    EXPECT_EQ(found(*view, key), "none");
    // Every origin can still be asked directly: the feature's stored
    // values are not there for it.
    put(item.key, 4);
    EXPECT_EQ(at(*view, key, 4), std::string(item.key) == "feat" ? "none" : "v4");
    drop(item.key, 4);
  }
}

// The command line is read through the bindings: the first one the tree
// holds decides; on_empty fills an empty text, and for booleans neq names
// the text that means false.
TEST_F(Origins, CommandLineBindings) {
  add("desktop", R"({"settings": {
    "clipboard_on": {"text": "C", "type": "boolean", "cmd": {"on": "connect", "neq": "disable", "key": "clipboard"}},
    "filled": {"text": "F", "type": "boolean", "cmd": {"on": "connect", "on_empty": "1", "neq": "1"}},
    "label": {"text": "L", "type": "text", "cmd": {"on": "connect", "on_empty": "auto"}},
    "either": {"text": "E", "type": "text", "cmd": [{"on": "first"}, {"on": "second"}]}}})");
  const auto view = loaded("");
  const auto command_line = [&](const std::string& path, const char* value) {
    if (value)
      tree()->set_element("config.app_on." + path, json(value));
    else
      tree()->erase("config.app_on." + path);
  };
  const struct {
    const char* key;
    const char* path;
    const char* given;   // JSON, null for nothing given
    const char* read;    // text read at origin 6
  } rows[] = {
      {"desktop.clipboard_on", "connect.desktop.clipboard", R"("disable")", "false"},
      {"desktop.clipboard_on", "connect.desktop.clipboard", R"("enable")", "true"},
      {"desktop.clipboard_on", "connect.desktop.clipboard", R"("")", "true"},
      {"desktop.clipboard_on", "connect.desktop.clipboard", "5", "true"},  // no text counts as empty
      {"desktop.clipboard_on", "connect.desktop.clipboard", nullptr, "none"},
      {"desktop.filled", "connect.desktop.filled", R"("")", "false"},
      {"desktop.filled", "connect.desktop.filled", R"("2")", "true"},
      {"desktop.label", "connect.desktop.label", R"("")", "auto"},
      {"desktop.label", "connect.desktop.label", R"("wide")", "wide"},
      {"desktop.either", "second.desktop.either", R"("from second")", "from second"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " " + (r.given ? r.given : "nothing"));
    command_line(r.path, r.given);
    EXPECT_EQ(at(*view, r.key, plugin_abi::CommandLine), r.read);
  }
  command_line("first.desktop.either", R"("from first")");
  EXPECT_EQ(at(*view, "desktop.either", plugin_abi::CommandLine), "from first");
}

TEST_F(Origins, OriginsOutsideTheRangeAndUnknownKeysFail) {
  add("desktop", R"({"settings": {"x": {"text": "X", "type": "text", "default": "d"}}})");
  const auto view = loaded("");
  const auto changes = listen("desktop.x");
  for (int bad : {9, -2}) {
    SCOPED_TRACE(bad);
    clear_log();
    EXPECT_EQ(at(*view, "desktop.x", bad), "none");
    EXPECT_FALSE(view->set("desktop.x", "v", origin(bad)));
    EXPECT_FALSE(view->erase("desktop.x", origin(bad)));
    const std::string line = "settings_schema: invalid type desktop.x(" + std::to_string(bad) + ")";
    EXPECT_EQ(log.matching("settings_schema:"), (lines{line, line, line}));
  }
  clear_log();
  EXPECT_EQ(found(*view, "desktop.unknown"), "none");
  EXPECT_FALSE(view->set("desktop.unknown", "v", plugin_abi::DefaultValue));
  EXPECT_FALSE(view->erase("desktop.unknown", plugin_abi::RunningSession));
  EXPECT_EQ(log.matching("settings_schema:"),
            (lines{"settings_schema: invalid schema desktop.unknown(-1)",
                   "settings_schema: invalid schema desktop.unknown(-1)",
                   "settings_schema: invalid schema desktop.unknown(7)"}));
  clear_log();
  EXPECT_EQ(found(*view, ""), "none");
  EXPECT_FALSE(view->set("", "v", plugin_abi::Binary));
  EXPECT_FALSE(view->erase("", plugin_abi::Binary));
  EXPECT_EQ(log.matching("settings_schema:"), lines{}) << "an empty key fails at once";
  EXPECT_EQ(changes->calls.load(), 0);
}

// The command line and the features are read only; erasing there, or
// erasing what is stored nowhere, still succeeds and is announced.
TEST_F(Origins, EraseAlwaysAnnouncesAndWritesAreOnlyWhereTheyCanBe) {
  add("desktop", R"({"settings": {"x": {"text": "X", "type": "text", "default": "d", "readonly": "true",
                                        "cmd": {"on": "connect"}}}})");
  const auto view = node_view("erase_node");
  const auto changes = listen("desktop.x");
  tree()->set_element(view->path(6) + "connect.desktop.x", json(R"("given")"));
  tree()->set_element(view->path(8) + "desktop.x", json(R"("feature")"));
  for (int read_only : {6, 8}) {
    EXPECT_FALSE(view->set("desktop.x", "v", origin(read_only))) << read_only;
    EXPECT_TRUE(view->erase("desktop.x", origin(read_only))) << read_only;
  }
  EXPECT_EQ(at(*view, "desktop.x", 6), "given") << "nothing was erased";
  EXPECT_EQ(at(*view, "desktop.x", 8), "feature");
  EXPECT_EQ(changes->calls.load(), 2);

  for (int nowhere : {1, 5, 7}) {
    EXPECT_TRUE(view->erase("desktop.x", origin(nowhere))) << nowhere;
    EXPECT_EQ(at(*view, "desktop.x", nowhere), "none");
  }
  EXPECT_EQ(changes->calls.load(), 5);

  // Read-only marks are for the user interface to enforce, not the store.
  EXPECT_TRUE(view->set("desktop.x", "mine", plugin_abi::RegistryCurrentUser));
  EXPECT_EQ(at(*view, "desktop.x", 5), "mine");
  EXPECT_TRUE(view->erase("desktop.x", plugin_abi::RegistryCurrentUser));
  EXPECT_EQ(at(*view, "desktop.x", 5), "none");
  EXPECT_FALSE(std::filesystem::exists(dirs.user() + "Qor+Tesna/desktop/x"));
  EXPECT_EQ(changes->calls.load(), 7);
}

// Origin -1 writes to the running session when the view has it, else to
// the user's storage, else to the defaults; values are kept normalised.
TEST_F(Origins, WritesWithAnyOriginPickTheMostSpecificWritable) {
  add("pick", R"({"settings": {"flag": {"text": "F", "type": "boolean", "default": "false"},
                               "count": {"text": "C", "type": "number", "default": "0"}}})");
  std::vector<std::string> defaults_only(settings::origin_count);
  defaults_only[0] = "settings.defaults.";
  tree()->set_vector("defaults_only.settings.paths", defaults_only);
  const struct {
    settings_fixture::view_handle view;
    const char* written;
  } rows[] = {{node_view("pick_node"), "1@7"}, {loaded(""), "1@5"}, {loaded("defaults_only"), "1@0"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.view->owner());
    EXPECT_TRUE(r.view->set("pick.flag", "TRUE", plugin_abi::DefaultValue));
    settings_origin where = plugin_abi::DefaultValue;
    qorjson::element value;
    ASSERT_TRUE(r.view->get("pick.flag", value, where));
    EXPECT_EQ(value.to_javascript() + "@" + std::to_string(where), r.written);
  }
  EXPECT_EQ(text_at("pick_node.o7.pick.flag"), "1");
  EXPECT_EQ(qor_test::read_file(dirs.user() + "Qor+Tesna/pick/flag"), "true");
  EXPECT_EQ(text_at("settings.defaults.pick.flag"), "1");

  // The element form normalises as well: no text means false, and a
  // number's text is its decimal form.
  const auto view = node_view("pick_node");
  EXPECT_TRUE(view->set("pick.flag", json(R"("yes")"), plugin_abi::RunningSession));
  EXPECT_EQ(text_at("pick_node.o7.pick.flag"), "0");
  EXPECT_TRUE(view->set("pick.count", json(R"(" 42 apples")"), plugin_abi::RunningSession));
  EXPECT_EQ(text_at("pick_node.o7.pick.count"), "42");
  EXPECT_EQ(at(*view, "pick.count", 7), "42");
  EXPECT_FALSE(view->set("pick.count", qorjson::element(), plugin_abi::RunningSession)) << "null is no value";
}

TEST_F(Origins, AStoredEmptyTextIsNoValue) {
  add("empty", R"({"settings": {"k": {"text": "K", "type": "text", "default": "d"}}})");
  for (const std::string& folder : {dirs.system(), dirs.user()}) {
    std::filesystem::create_directories(folder + "Qor+Tesna/empty");
    qor_test::write_file(folder + "Qor+Tesna/empty/k", "");
  }
  const auto view = loaded("");
  EXPECT_EQ(at(*view, "empty.k", 4), "none");
  EXPECT_EQ(at(*view, "empty.k", 5), "none");
  EXPECT_EQ(found(*view, "empty.k"), "d@0");
}

// The system folder cannot be written (a plain file stands where a folder
// should be, which stops root as well): the store keeps no copy in memory
// and says so.
TEST_F(Origins, ASystemWriteThatCannotBeStoredFails) {
  add("sys", R"({"settings": {"k": {"text": "K", "type": "text", "default": "d"}}})");
  qor_test::write_file(dirs.beside("blocker"), "");
  riro::set_config_dirs(dirs.beside("blocker/system"), dirs.user());
  const auto view = loaded("");
  const auto changes = listen("sys.k");
  EXPECT_FALSE(view->set("sys.k", "machine wide", plugin_abi::RegistryLocalMachine));
  EXPECT_EQ(at(*view, "sys.k", 4), "none");
  riro::StorageType kept = riro::Volatile;
  EXPECT_EQ(riro::get_config_string_ex(riro::LocalMachine, "Qor Tesna\\sys\\k", &kept), "");
  EXPECT_EQ(kept, riro::Persistent);
  EXPECT_EQ(found(*view, "sys.k"), "d@0");
  EXPECT_EQ(changes->calls.load(), 0);
}

TEST_F(Origins, AViewFindsThePathsOfItsNode) {
  add("desktop", R"({"settings": {"x": {"text": "X", "type": "text", "default": "d"}}})");
  const auto session = node_view("ss.1_c");
  clear_log();
  const auto plugin = loaded("ss.1_c.desktop");
  EXPECT_EQ(log.matching("settings: using paths root:"), lines{"settings: using paths root: ss.1_c"});
  EXPECT_EQ(plugin->owner(), "ss.1_c");
  for (int origin = 0; origin < settings::origin_count; ++origin)
    EXPECT_EQ(plugin->path(origin), session->path(origin)) << origin;
  EXPECT_EQ(found(*plugin, "desktop.x"), "d@0");

  // An owner without a dot tries only itself, never the root's table.
  clear_log();
  const auto lone = loaded("desktop");
  EXPECT_EQ(log.matching("settings: using paths root:"), lines{"settings: using paths root: desktop"});
  for (int origin = 0; origin < settings::origin_count; ++origin) EXPECT_EQ(lone->path(origin), "") << origin;
  EXPECT_EQ(found(*lone, "desktop.x"), "none");
  EXPECT_FALSE(lone->set("desktop.x", "v", plugin_abi::DefaultValue));

  // Entries that are no text switch their origin off; a table that is no
  // list ends the walk with none.
  tree()->set_element("odd.settings.paths", json(R"(["settings.defaults.", 1, null, "a.", "b.", "c.", "d.", "e.", "f.", "g."])"));
  const auto odd = loaded("odd.desktop");
  EXPECT_EQ((lines{odd->path(0), odd->path(1), odd->path(2), odd->path(3), odd->path(8)}),
            (lines{"settings.defaults.", "", "", "a.", "f."}));
  tree()->set_vector("flat.settings.paths", tree()->get_vector("settings.paths"));
  tree()->set_element("flat.x.settings.paths", json(R"("settings.defaults.")"));
  const auto flat = loaded("flat.x.y");
  EXPECT_EQ(flat->owner(), "flat.x");
  EXPECT_EQ(flat->path(0), "");
}

TEST_F(Origins, PathSetReplacesOneEntryOfACompleteTable) {
  tree()->set_vector("ps.settings.paths", tree()->get_vector("settings.paths"));
  const auto node = qor_tesna::configuration_simple("ps");
  const auto before = loaded("ps");
  EXPECT_TRUE(settings::path_set(node, plugin_abi::RunningSession, "ps.settings."));
  EXPECT_EQ(node->get_vector("settings.paths")[7], "ps.settings.");
  EXPECT_EQ(before->path(7), "") << "a loaded view keeps its paths";
  EXPECT_EQ(loaded("ps")->path(7), "ps.settings.");

  clear_log();
  const std::vector<std::string> table = node->get_vector("settings.paths");
  EXPECT_FALSE(settings::path_set(node, origin(9), "x."));
  EXPECT_FALSE(settings::path_set(node, plugin_abi::DefaultValue, "x."));
  tree()->set_vector("short.settings.paths", {"a.", "b.", "c."});
  EXPECT_FALSE(settings::path_set(qor_tesna::configuration_simple("short"), plugin_abi::RunningSession, "x."));
  EXPECT_EQ(node->get_vector("settings.paths"), table);
  EXPECT_EQ(tree()->get_vector("short.settings.paths"), (lines{"a.", "b.", "c."}));
  EXPECT_EQ(log.matching("settings: path_set refused").size(), 3u);
}

}  // namespace
