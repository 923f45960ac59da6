/*
 * Checks how a plug-in's info packet becomes published state. An info function hands out packed
 * bytes from a global, publish_plugin_info decodes them, and the cases read the result at
 * "versions.<name>" and "features.<name>" in the state tree. A recording hook stands in for the
 * receiver of schemas. The last case goes through register_plugin and makes each step fail in
 * turn.
 */
#include "qor_tesna_plugin_v4_impl/plugin_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "init_fixture.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "qor_tesna_plugin_v4_impl/plugin_init_impl.h"
#include "qor_tesna_plugin_v4_impl/settings_seam.h"

namespace {

using lines = std::vector<std::string>;
using qor_tesna::plugin_v4::publish_plugin_info;
using qor_tesna::plugin_v4::settings_hooks;

// What the info function below hands out, and what it does first.
std::string g_packet;
// Lets a row throw from inside the info function, before it has given a size or a pointer.
std::function<void()> g_before_answer;

// The pointer leads into g_packet and holds until that string is next changed. The size travels
// separately because packed bytes may contain NULs; a size of 0 means no packet.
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

// What the schema hook received.
struct schema_record {
  std::string owner;
  std::string info;
  bool operator==(const schema_record&) const = default;
};
std::vector<schema_record> g_schemas;
bool g_schema_throws = false;

void record_schema(const char* owner, const qorjson::element& info) {
  // Recorded before the throw, so a refused schema is still seen to have arrived.
  g_schemas.push_back({owner, info.to_javascript()});
  if (g_schema_throws) throw std::runtime_error("schema refused");
}

class PluginInfo : public qor_test::InitFixture {
 protected:
  PluginInfo() {
    // These globals outlive a case, so each case starts by resetting them.
    g_packet.clear();
    g_before_answer = nullptr;
    g_schemas.clear();
    g_schema_throws = false;
  }
  ~PluginInfo() override {
    // The hook is shared by the whole process and would go on recording for later cases.
    settings_hooks().schema_add = nullptr;
    g_before_answer = nullptr;
  }
};


TEST_F(PluginInfo, PublishesVersionsAndSortedFeatureNames) {
  struct row {
    const char* what;
    std::string packet;
    std::string versions;  // JSON text, "" for nothing published
    std::string features;
  };
  // Only the names of features are published, their values are dropped. Sorting by bytes puts the
  // empty name first and B (0x42) before a.b and b (0x61 and 0x62).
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
    // Each row gets its own name, p0, p1 and so on, because what earlier rows published stays in
    // the tree.
    const std::string name = "p" + std::to_string(n++);
    g_packet = r.packet;
    publish_plugin_info(init, name, &packet_info);
    EXPECT_EQ(state_text("versions." + name), r.versions) << r.what;
    EXPECT_EQ(state_text("features." + name), r.features) << r.what;
  }
  // A member that is absent or of the wrong kind is passed over quietly and does not count as a
  // failure.
  EXPECT_EQ(log.matching("failed to get plugin info"), lines{});

  publish_plugin_info(init, "none", nullptr);
  EXPECT_EQ(state_text("versions.none"), "");
}

TEST_F(PluginInfo, TheSchemaHookGetsTheWholeElement) {
  g_packet = packed(R"({"info":{"v":"1"},"schema":{"k":2}})");
  // No hook is set yet, and the version is published all the same.
  publish_plugin_info(init, "without_hook", &packet_info);
  EXPECT_EQ(state_text("versions.without_hook"), R"({"v":"1"})");

  settings_hooks().schema_add = &record_schema;
  publish_plugin_info(init, "with_hook", &packet_info);
  EXPECT_EQ(g_schemas, (std::vector<schema_record>{{"with_hook", R"({"info":{"v":"1"},"schema":{"k":2}})"}}));
  g_packet.clear();
  publish_plugin_info(init, "no_packet", &packet_info);
  EXPECT_EQ(g_schemas.size(), 1u) << "no packet, no schema";
}

// A failure to read the info is logged and publishing goes on with what was
// read; a registration stays.
TEST_F(PluginInfo, FailuresNeverStopTheRegistration) {
  // Each row breaks one step. An exception from the info function itself adds a "bug in common"
  // line, with the exception's text or NA if it is no std::exception; undecodable bytes and a
  // refused schema do not. The refused schema also leaves its version published.
  struct row {
    const char* what;
    std::string packet;
    std::function<void()> before;
    bool schema_throws;
    std::string versions;
    lines bugs;
  };
  const row rows[] = {
      {"bytes that do not decode", "zz", nullptr, false, "", {}},
      {"an unknown kind", std::string("\x09\x01", 2), nullptr, false, "", {}},
      {"a string longer than the packet", std::string("hi\x09\x01\x01\x01", 6), nullptr, false, "", {}},
      {"a refused schema", packed(R"({"info":{"v":"2"}})"), nullptr, true, R"({"v":"2"})", {}},
      {"an info function that throws", packed(R"({"info":{"v":"3"}})"), [] { throw 9; }, false, "",
       {"register_plugin: bug in common: NA line: 12"}},
      {"an info function that throws a std::exception", "", [] { throw std::logic_error("bad info"); },
       false, "", {"register_plugin: bug in common: bad info line: 12"}},
  };
  settings_hooks().schema_add = &record_schema;
  int n = 0;
  for (const row& r : rows) {
    const std::string name = "f" + std::to_string(n++);
    g_packet = r.packet;
    g_before_answer = r.before;
    g_schema_throws = r.schema_throws;
    // Cleared so that the counts below belong to this row alone.
    log.clear();
    // Registering needs no working plug-in, so this one yields null. The cast sets the lambda's
    // return type, which a bare nullptr would make std::nullptr_t.
    EXPECT_EQ(init->register_plugin(name.c_str(), [](plugin_abi::session_program_ifc*) {
      return static_cast<plugin_abi::session_plugin_ifc*>(nullptr);
    }, &packet_info), 0) << r.what;
    EXPECT_TRUE(qor_tesna::plugin_v4::plugin_type_registered(init, name)) << r.what;
    // The state is read as JSON text, hence the quotes inside the expected string.
    EXPECT_EQ(state_text("config.plugins." + name + ".status"), R"("loaded")") << r.what;
    EXPECT_EQ(state_text("versions." + name), r.versions) << r.what;
    EXPECT_EQ(log.matching("register_plugin: failed to get plugin info").size(), 1u) << r.what;
    EXPECT_EQ(log.matching("bug in common"), r.bugs) << r.what;
  }
}

}  // namespace
