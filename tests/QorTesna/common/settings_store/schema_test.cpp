// Registering an owner's schema: what is published at the schema and the
// default keys, what is refused, and the built-in components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_init/builtin_info.h"
#include "netbuf/netbuf.h"
#include "settings_fixture.h"

namespace {

using qor_tesna::settings;

using lines = std::vector<std::string>;
using settings_fixture::json;

// Registers schemas from JSON or from the built-in components' packets, then compares what appears
// in the configuration tree. An accepted item is published twice: its definition under
// "settings.schema.<owner>.<key>" and its converted default under
// "settings.defaults.<owner>.<key>". Refusals are checked from both sides, by the number of log
// lines and by the absence of the item in the tree. Some tests go on to read through a view, which
// shows that the registered type and command-line binding are the ones in force.
class Schema : public settings_fixture::SettingsStore {};

// The schema keeps the default as it was written, while the defaults branch holds it converted to
// the item's type: "07" stays "07" in one and becomes 7 in the other, and "TRUE" becomes 1. The
// type "permission" is published as "boolean".
TEST_F(Schema, PublishesTheDefinitionWithItsMarksAndDefault) {
  // Of the four values of "quality" only the first is published: one lacks a text, one is no
  // object and one lacks an id. The ids of "level" become numbers, so "01" turns into 1.
  add("pub", R"({
    "settings": {
      "quality": {"text": "Quality", "type": "text", "default": "high_speed", "example": "low",
                  "values": [{"id": "high_speed", "text": "Fast"}, {"id": "x"}, "plain", {"text": "no id"}]},
      "allow": {"text": "Allow", "type": "permission", "readonly": "true", "default": "TRUE"},
      "level": {"text": "Level", "type": "number", "default": "07",
                "values": [{"id": "01", "text": "One"}, {"id": 2, "text": "Two"}]},
      "where": {"text": "Folder", "type": "folder", "default": "/home/me", "readonly": 1},
      "flag": {"text": "Flag", "type": "exists", "values": "none"}
    },
    "features": {"beta": {"text": "Beta", "type": "boolean", "default": "1"}},
    "connect_options": {"proxy": {"text": "Proxy", "type": "text"}}
  })");
  // Both columns are compared as whole JSON texts with the keys in alphabetical order, so a field
  // added to the published definition changes every row. An item without a default gets its type's
  // empty value: 0 for "flag", an empty text for "proxy".
  const struct {
    const char* key;
    const char* schema;
    const char* default_value;
  } rows[] = {
      {"pub.quality",
       R"({"class":"settings","connect_option":0,"default":"high_speed","example":"low","readonly":0,)"
       R"("text":"Quality","type":"text","values":[{"id":"high_speed","text":"Fast"}]})",
       R"("high_speed")"},
      {"pub.allow",
       R"({"class":"settings","connect_option":0,"default":"TRUE","readonly":1,"text":"Allow","type":"boolean"})",
       "1"},
      {"pub.level",
       R"({"class":"settings","connect_option":0,"default":"07","readonly":0,"text":"Level","type":"number",)"
       R"("values":[{"id":1,"text":"One"},{"id":2,"text":"Two"}]})",
       "7"},
      // A folder's default depends on the computer: always empty. A
      // "readonly" that is no text marks nothing.
      {"pub.where",
       R"({"class":"settings","connect_option":0,"default":"/home/me","readonly":0,"text":"Folder","type":"folder"})",
       R"("")"},
      {"pub.flag",
       R"({"class":"settings","connect_option":0,"readonly":0,"text":"Flag","type":"exists","values":[]})", "0"},
      {"pub.beta",
       R"({"class":"features","connect_option":0,"default":"1","readonly":0,"text":"Beta","type":"boolean"})",
       "1"},
      {"pub.proxy", R"({"class":"connect_options","connect_option":1,"readonly":0,"text":"Proxy","type":"text"})",
       R"("")"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(text_at(std::string("settings.schema.") + r.key), r.schema);
    EXPECT_EQ(text_at(std::string("settings.defaults.") + r.key), r.default_value);
  }
  // Five settings, one feature and one connect option: all three sections go through the same
  // check.
  EXPECT_EQ(log.matching("add_schema: checking pub.").size(), 7u);
}

// Each refused item is logged and skipped; the other items of the same
// schema are registered.
TEST_F(Schema, RefusedItemsLeaveTheOthersAlone) {
  // The letters give the order of the items. The sections "features" and "connect_options" are no
  // objects here, so they add no items, and they do not add to the counts below.
  add("ref", R"({"settings": {
    "a_not_object": "text",
    "b_no_text": {"type": "text"},
    "c_empty_text": {"type": "text", "text": ""},
    "d_text_not_string": {"type": "text", "text": 5},
    "e_bad_type": {"type": "colour", "text": "Colour"},
    "f_no_type": {"text": "Typeless"},
    "g_good": {"type": "text", "text": "Good", "default": "kept"},
    "[9]": {"type": "text", "text": "An index"},
    "h..dots": {"type": "text", "text": "Empty component"}
  }, "features": [1, 2], "connect_options": "none"})");
  EXPECT_EQ(log.matching("add_schema: invalid definition").size(), 1u);
  // An absent text, an empty one and one that is a number all count as missing: items b, c and d.
  EXPECT_EQ(log.matching("add_schema: missing text").size(), 3u);
  // The second line ends after the blank because "f_no_type" has no type to name.
  EXPECT_EQ(log.matching("settings_schema_item: invalid type "),
            (lines{"settings_schema_item: invalid type colour", "settings_schema_item: invalid type "}));
  // Both "[9]" and "h..dots" have a valid definition; it is the key alone that refuses them.
  EXPECT_EQ(log.matching("add_schema: invalid key").size(), 2u);
  for (const char* refused : {"a_not_object", "b_no_text", "c_empty_text", "d_text_not_string",
                              "e_bad_type", "f_no_type"}) {
    EXPECT_EQ(text_at(std::string("settings.schema.ref.") + refused), "") << refused;
    EXPECT_EQ(text_at(std::string("settings.defaults.ref.") + refused), "") << refused;
  }
  // An item key that is an index would have turned the owner's published
  // items into an array.
  const qorjson::element published = json(text_at("settings.schema.ref"));
  // An array has no object to return, so this also fails if "[9]" got through. The size of 1 then
  // covers the two bad keys, which the loop above does not look up.
  ASSERT_NE(published.c_object(), nullptr);
  EXPECT_EQ(published.c_object()->size(), 1u);
  EXPECT_EQ(text_at("settings.defaults.ref.g_good"), R"("kept")");

  const auto view = loaded("");
  plugin_abi::settings_origin origin = plugin_abi::DefaultValue;
  std::string value;
  // A refused item is unknown to views as well, not just absent from the tree.
  EXPECT_FALSE(view->get("ref.e_bad_type", value, origin));
  EXPECT_TRUE(view->get("ref.g_good", value, origin));
}

// An owner becomes one component of the published path, so an empty name, a dot, an index or a
// blank is refused. The name "settings" is a plain key and is accepted, although the path then
// holds the word twice: "settings.schema.settings.ok".
TEST_F(Schema, OwnersThatAreNoPlainKeyAreRefused) {
  add("settings", R"({"settings": {"ok": {"type": "text", "text": "Fine"}}})");
  EXPECT_NE(text_at("settings.schema.settings.ok"), "");
  clear_log();
  for (const char* owner : {"", "a.b", "[0]", "x y"}) {
    add(owner, R"({"settings": {"k": {"type": "text", "text": "K"}}})");
    EXPECT_EQ(log.matching("add_schema: invalid key").size(), 1u) << owner;
    // Emptied after each owner, so that the count of 1 belongs to that owner alone.
    clear_log();
  }
  EXPECT_EQ(json(text_at("settings.schema.settings.ok")).c_get_value_auto("text", nullptr, std::string()),
            "Fine");
}

// Items of all sections share one key space per owner. The second call therefore clashes twice
// with the first "k", once from "settings" and once from "features", and logs two lines.
TEST_F(Schema, TheFirstRegistrationStays) {
  add("twice", R"({"settings": {"k": {"type": "text", "text": "First", "default": "one",
                                      "cmd": {"on": "connect"}}}})");
  const std::string first = text_at("settings.schema.twice.k");
  add("twice", R"({"settings": {"k": {"type": "number", "text": "Second", "default": "2"}},
                   "features": {"k": {"type": "boolean", "text": "Third"}}})");
  EXPECT_EQ(log.matching("add_schema: schema item already exists").size(), 2u);
  EXPECT_EQ(text_at("settings.schema.twice.k"), first);
  EXPECT_EQ(text_at("settings.defaults.twice.k"), R"("one")");

  // The first item's type and binding still decide.
  tree()->set_element("config.app_on.connect.twice.k", json(R"("from the command line")"));
  plugin_abi::settings_origin origin = plugin_abi::CommandLine;
  qorjson::element value;
  // The second definition has no binding and is a number, so reading this text at the command
  // line's origin depends on the first one.
  ASSERT_TRUE(loaded("")->get("twice.k", value, origin));
  EXPECT_EQ(value.to_javascript(), R"("from the command line")");
}

// Of the four lines, the first is no object, the next two have no usable "on", and the last one is
// kept.
TEST_F(Schema, BindingLinesThatAreNotUsableAreSkipped) {
  add("bind", R"({"settings": {"k": {"type": "text", "text": "K",
    "cmd": ["line", {"key": "no_on"}, {"on": ""}, {"on": "second", "key": "other"}]}}})");
  EXPECT_EQ(log.matching("settings: invalid deault_cmd line").size(), 1u);
  EXPECT_EQ(log.matching("settings: missing 'on' key").size(), 2u);
  // The path is built from the binding's "on", the owner and the binding's "key", which takes the
  // place of the item's own name. The value under "k" is there to show that the item's name is not
  // tried.
  tree()->set_element("config.app_on.second.bind.other", json(R"("bound")"));
  tree()->set_element("config.app_on.second.bind.k", json(R"("not the bound key")"));
  plugin_abi::settings_origin origin = plugin_abi::CommandLine;
  std::string value;
  ASSERT_TRUE(loaded("")->get("bind.k", value, origin));
  EXPECT_EQ(value, "bound");
}

// The main program's own components: every item is accepted and published
// under "settings.schema." with its default under "settings.defaults.".
TEST_F(Schema, BuiltInComponentsAreAcceptedWhole) {
  // The last field names the section of the component's info that holds its items, which is also
  // the class they must be published with.
  struct component {
    const char* owner;
    const char* (*info)(std::int32_t&);
    const char* schema_class;
  };
  const component components[] = {{"main", &plugin_main::info_packet, "settings"},
                                  {"customization", &plugin_customization::info_packet, "settings"},
                                  {"connect", &plugin_connect::info_packet, "connect_options"}};
  for (const component& c : components) {
    SCOPED_TRACE(c.owner);
    std::int32_t size = 0;
    const char* bytes = c.info(size);
    vopa::netbuf packet;
    packet.append(bytes, size);
    qorjson::element info;
    info.pop(packet, false);
    settings::schema_add(c.owner, info);

    const qorjson::element* items = info.c_get(c.schema_class);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(items->c_object(), nullptr);
    // Equal sizes show that no item was dropped; the loop below then looks up each one by its key.
    EXPECT_EQ(tree()->get_size(std::string("settings.schema.") + c.owner), items->c_object()->size());
    for (const auto& [key, definition] : *items->c_object()) {
      const qorjson::element published = json(text_at(std::string("settings.schema.") + c.owner + "." + key));
      EXPECT_EQ(published.c_get_value_auto("class", nullptr, std::string()), c.schema_class) << key;
      // text_at gives JSON, so an empty default reads as two quote marks and passes; only a
      // default that was not published gives an empty string.
      EXPECT_NE(text_at(std::string("settings.defaults.") + c.owner + "." + key), "") << key;
    }
  }
  // The log is not cleared between the components, so these checks cover all three.
  EXPECT_EQ(log.matching("add_schema: invalid"), lines{});
  EXPECT_EQ(log.matching("add_schema: missing"), lines{});
  EXPECT_EQ(log.matching("invalid type"), lines{});
  // The connect options tests count on this default: writing the same text there removes the
  // user's entry.
  EXPECT_EQ(text_at("settings.defaults.connect.httpt_port"), R"("7615,443,80")");
  EXPECT_EQ(text_at("settings.defaults.customization.use_support_session_flow"), "1");
  EXPECT_EQ(text_at("settings.schema.customization.disable_signup.readonly"), "1");
  EXPECT_EQ(text_at("settings.schema.main.first_session_view.values"),
            R"([{"id":0,"text":"List"},{"id":1,"text":"Tile"}])");
}

}  // namespace
