/*
 * Drives publish_plugin_info, directly and through register_plugin, with packets built from JSON
 * text or from broken bytes. A test stores a packet in g_packet and passes packet_info as the info
 * function; the results are then read back from the state keys "versions.<name>" and
 * "features.<name>", from the settings document and from the log. packet_info has no parameter for
 * context, so the packet and the hook before it are globals, which the fixture resets before every
 * test. Table rows publish under names of their own, so one row's result cannot pass for
 * another's.
 */
#include "plugin_host/plugin_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "init_fixture.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_host/plugin_init_impl.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "settings_store/settings.h"

namespace {

using lines = std::vector<std::string>;
using qor_tesna::plugin_v4::publish_plugin_info;

// What the info function below hands out, and what it does first.
std::string g_packet;
// Runs inside the info function, so a throw placed here leaves packet_info itself, before any size
// or pointer is handed out.
std::function<void()> g_before_answer;

// The pointer leads into g_packet and holds only until that string changes, so the packet must be
// set before publishing and left alone meanwhile.
const char* packet_info(std::int32_t& size) {
  if (g_before_answer) g_before_answer();
  size = static_cast<std::int32_t>(g_packet.size());
  return g_packet.data();
}

// The packed form of the element written as JSON text.
std::string packed(const std::string& json) {
  qorjson::element e;
  qorjson::element::parse_json(e, json.data(), static_cast<int>(json.size()));
  vopa::netbuf out;
  e.push(out);
  return out.to_string();
}

// The settings store, started once per process over the document's root
// with its storage in temporary folders; schemas go to it.
class PluginInfo : public qor_test::InitFixture {
 protected:
  PluginInfo() {
    static std::once_flag once;
    std::call_once(once, [] { qor_tesna::settings::startup(qor_tesna::configuration_simple("")); });
    g_packet.clear();
    g_before_answer = nullptr;
    // Comes last so that lines captured while the store started do not count in a test's log
    // checks.
    log.clear();
  }
  // Drops the last row's function, so that it is not left set once the test is over.
  ~PluginInfo() override { g_before_answer = nullptr; }

  // The JSON text at a document path, "" where nothing is.
  static std::string document_text(const std::string& path) {
    qorjson::element found;
    // An absent path gives no characters at all, while a stored empty string would give its two
    // quotes, so the two stay distinct.
    return qor_tesna::configuration_simple("")->get_element(path, found) ? found.to_javascript() : "";
  }

  // Members are built before the constructor's body runs, so the folders and the keychain are in
  // place when the store starts.
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
};

TEST_F(PluginInfo, PublishesVersionsAndSortedFeatureNames) {
  struct row {
    const char* what;
    std::string packet;
    std::string versions;  // JSON text, "" for nothing published
    std::string features;
  };
  // An empty "features" object still publishes "[]", while a missing one, or an array in its
  // place, publishes nothing. In the byte order row the empty name comes first, then "B" before
  // "a.b" because capitals have lower byte values, and "b" last.
  const row rows[] = {
      {"no packet", "", "", ""},
      {"neither member", packed(R"({"schema":{"a":1}})"), "", ""},
      {"info and features", packed(R"({"info":{"version":"1.2"},"features":{"b":1,"a":{}}})"),
       R"({"version":"1.2"})", R"(["a","b"])"},
      {"features sort by bytes", packed(R"({"features":{"b":0,"B":0,"a.b":0,"":0}})"), "",
       R"(["","B","a.b","b"])"},
      {"empty features", packed(R"({"features":{}})"), "", "[]"},
      {"members of other kinds", packed(R"({"info":"1.2","features":["a"]})"), "", ""},
      {"no object at all", packed(R"("text")"), "", ""},
  };
  int n = 0;
  for (const row& r : rows) {
    const std::string name = "p" + std::to_string(n++);
    g_packet = r.packet;
    publish_plugin_info(init, name, &packet_info);
    EXPECT_EQ(state_text("versions." + name), r.versions) << r.what;
    EXPECT_EQ(state_text("features." + name), r.features) << r.what;
  }
  // Covers the whole table: an empty packet or members of an unexpected kind count as nothing to
  // publish, not as a failure to read.
  EXPECT_EQ(log.matching("failed to get plugin info"), lines{});

  // A component may come without an info function; null then publishes no versions.
  publish_plugin_info(init, "none", nullptr);
  EXPECT_EQ(state_text("versions.none"), "");
}

// Every class of the settings schema reaches the store under the
// component's name; the rest of the element is published as before.
TEST_F(PluginInfo, TheSchemaGoesToTheSettingsStore) {
  g_packet = packed(R"({"info":{"v":"1"},"settings":{"k":{"text":"K","type":"number","default":"7"}},)"
                    R"("features":{"f":{"text":"F","type":"boolean"}},"connect_options":{"c":{"text":"C","type":"text"}}})");
  publish_plugin_info(init, "schemed", &packet_info);
  EXPECT_EQ(state_text("versions.schemed"), R"({"v":"1"})");
  EXPECT_EQ(state_text("features.schemed"), R"(["f"])");
  // Defaults are stored by type: the text "7" of a number becomes 7, a boolean without a default
  // becomes 0 and a text without one becomes "".
  EXPECT_EQ(document_text("settings.defaults.schemed"), R"({"c":"","f":0,"k":7})");
  EXPECT_EQ(document_text("settings.schema.schemed.k.class"), R"("settings")");
  EXPECT_EQ(document_text("settings.schema.schemed.f.class"), R"("features")");
  // A connect option is marked by a flag of its own here, where the other two are checked by their
  // class.
  EXPECT_EQ(document_text("settings.schema.schemed.c.connect_option"), "1");

  g_packet.clear();
  publish_plugin_info(init, "no_packet", &packet_info);
  EXPECT_EQ(document_text("settings.schema.no_packet"), "");
  // The log was not cleared between the two calls, so exactly three lines also show that the empty
  // packet added none. The order k, f, c is that of settings, features and connect_options, not of
  // the alphabet.
  EXPECT_EQ(log.matching("add_schema"), (lines{"add_schema: checking schemed.k", "add_schema: checking schemed.f",
                                                "add_schema: checking schemed.c"}))
      << "in class order, nothing for no packet";
}

// A failure to read the info is logged and publishing goes on with what was
// read; a registration stays.
TEST_F(PluginInfo, FailuresNeverStopTheRegistration) {
  struct row {
    const char* what;
    std::string packet;
    std::function<void()> before;
    // True where the packet decodes but the store rejects its schema; the log then has the store's
    // line instead of the one about plugin info.
    bool schema_refused;
    std::string versions;
    lines bugs;
  };
  // The refused schema still leaves its "info" published, as {"v":"2"}. Where the info function
  // throws, nothing is published even though g_packet holds a good packet; an int has no message
  // and is logged as NA.
  const row rows[] = {
      {"bytes that do not decode", "zz", nullptr, false, "", {}},
      {"an unknown kind", std::string("\x09\x01", 2), nullptr, false, "", {}},
      {"a string longer than the packet", std::string("hi\x09\x01\x01\x01", 6), nullptr, false, "", {}},
      {"a schema the store refuses", packed(R"({"info":{"v":"2"},"settings":{"x":"no definition"}})"), nullptr,
       true, R"({"v":"2"})", {}},
      {"an info function that throws", packed(R"({"info":{"v":"3"}})"), [] { throw 9; }, false, "",
       {"register_plugin: bug in common: NA line: 12"}},
      {"an info function that throws a std::exception", "", [] { throw std::logic_error("bad info"); },
       false, "", {"register_plugin: bug in common: bad info line: 12"}},
  };
  int n = 0;
  for (const row& r : rows) {
    const std::string name = "f" + std::to_string(n++);
    g_packet = r.packet;
    // Set for every row, also to null, so that a throwing function does not carry over into the
    // next one.
    g_before_answer = r.before;
    log.clear();
    // Goes through register_plugin because the answer 0 and the registered type are what must
    // survive the failure.
    EXPECT_EQ(init->register_plugin(name.c_str(), [](plugin_abi::session_program_ifc*) {
      return static_cast<plugin_abi::session_plugin_ifc*>(nullptr);
    }, &packet_info), 0) << r.what;
    EXPECT_TRUE(qor_tesna::plugin_v4::plugin_type_registered(init, name)) << r.what;
    EXPECT_EQ(state_text("config.plugins." + name + ".status"), R"("loaded")") << r.what;
    EXPECT_EQ(state_text("versions." + name), r.versions) << r.what;
    EXPECT_EQ(log.matching("register_plugin: failed to get plugin info").size(), r.schema_refused ? 0u : 1u)
        << r.what;
    EXPECT_EQ(log.matching("add_schema: invalid definition").size(), r.schema_refused ? 1u : 0u) << r.what;
    EXPECT_EQ(log.matching("bug in common"), r.bugs) << r.what;
  }
}

}  // namespace
