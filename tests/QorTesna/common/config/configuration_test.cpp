#include "config/configuration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/counted_watcher.h"
#include "json/typed_value.h"

namespace {

using qor_tesna::configuration_simple;
using strings = std::vector<std::string>;
using string_map = std::map<std::string, std::string>;

qorjson::element raw_script(const std::string& text) {
  qorjson::element e;
  e.make_raw_javascript() = text;
  return e;
}

qorjson::element byte_buffer(const std::string& text) {
  qorjson::element e;
  e.make_netbuf().append(text);
  return e;
}

TEST(ConfigurationTree, GetTakesOnlyStringsAndByteBuffersAsText) {
  struct row {
    const char* name;
    qorjson::element value;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"string", qorjson::encode("text"), "text"},
      {"byte buffer", byte_buffer("bytes"), "bytes"},
      {"number", qorjson::encode(42), ""},
      {"raw script", raw_script("\"quoted\""), ""},
      {"object", qorjson::encode(string_map{{"a", "1"}}), ""},
      {"array", qorjson::encode(strings{"a"}), ""},
  };
  auto view = configuration_simple(qor_test::fresh_root());
  for (const row& r : rows) {
    view->set_element(r.name, r.value);
    EXPECT_EQ(view->get(r.name), r.expected) << r.name;
  }
  EXPECT_EQ(view->get("absent"), "");
  EXPECT_EQ(view->get("absent.deeper"), "");
}

TEST(ConfigurationTree, GetSizeCountsMembersAndItemsOnly) {
  struct row {
    const char* name;
    qorjson::element value;
    unsigned expected;
  };
  const std::vector<row> rows = {
      {"object", qorjson::encode(string_map{{"a", "1"}, {"b", "2"}}), 2},
      {"array", qorjson::encode(strings{"x", "y", "z"}), 3},
      {"string", qorjson::encode("abc"), 0},
      {"number", qorjson::encode(7), 0},
      {"null", qorjson::element(), 0},
  };
  auto view = configuration_simple(qor_test::fresh_root());
  for (const row& r : rows) {
    view->set_element(r.name, r.value);
    EXPECT_EQ(view->get_size(r.name), r.expected) << r.name;
  }
  EXPECT_EQ(view->get_size("absent"), 0u);
}

TEST(ConfigurationTree, SetMapReplacesTheSubtreeWhileAppendKeepsOtherMembers) {
  struct row {
    bool with_append;
    string_map expected;
  };
  const std::vector<row> rows = {
      {false, {{"a", "1"}}},
      {true, {{"a", "1"}, {"b", "2"}}},
  };
  for (const row& r : rows) {
    auto view = configuration_simple(qor_test::fresh_root());
    view->set_map("m", {{"b", "2"}});
    if (r.with_append) {
      view->append("m", {{"a", "1"}});
    } else {
      view->set_map("m", {{"a", "1"}});
    }
    EXPECT_EQ(view->get_map("m"), r.expected) << "append: " << r.with_append;
  }
}

TEST(ConfigurationTree, AppendingToAppArgsBuildsAListInOrder) {
  auto view = configuration_simple(qor_test::fresh_root());
  for (const char* arg : {"--first", "--second", "third"}) view->set("app_args[]", arg);
  EXPECT_EQ(view->get_vector("app_args"), (strings{"--first", "--second", "third"}));
  EXPECT_EQ(view->get_size("app_args"), 3u);
}

TEST(ConfigurationTree, MapsAndListsSkipWhatIsNotText) {
  auto view = configuration_simple(qor_test::fresh_root());
  qorjson::element mixed;
  mixed["text"].make_string() = "t";
  mixed["bytes"] = byte_buffer("b");
  mixed["number"].make_number() = 3;
  mixed["inner.x"].make_string() = "deep";
  view->set_element("mixed", mixed);
  EXPECT_EQ(view->get_map("mixed"), (string_map{{"bytes", "b"}, {"text", "t"}}));

  qorjson::element items;
  auto& array = items.make_array();
  array.push_back(qorjson::encode("one"));
  array.push_back(qorjson::encode(2));
  array.push_back(byte_buffer("three"));
  view->set_element("items", items);
  EXPECT_EQ(view->get_vector("items"), (strings{"one", "three"}));

  // The other kind at the key gives the empty result.
  EXPECT_TRUE(view->get_map("items").empty());
  EXPECT_TRUE(view->get_vector("mixed").empty());
  EXPECT_TRUE(view->get_map("absent").empty());
}

TEST(ConfigurationTree, SetVectorReplacesTheWholeList) {
  auto view = configuration_simple(qor_test::fresh_root());
  view->set_vector("list", {"a", "b", "c"});
  view->set_vector("list", {"z"});
  EXPECT_EQ(view->get_vector("list"), (strings{"z"}));
}

TEST(ConfigurationTree, EraseRemovesTheKey) {
  auto view = configuration_simple(qor_test::fresh_root());
  view->set("gone.inner", "x");
  view->erase("gone");
  qorjson::element out = qorjson::encode("untouched");
  EXPECT_FALSE(view->get_element("gone", out));
  EXPECT_EQ(*out.c_string(), "untouched");
  EXPECT_FALSE(view->get_element("gone.inner", out));
}

TEST(ConfigurationTree, ViewsOnOneDocumentSeeEachOthersWrites) {
  const std::string root = qor_test::fresh_root();
  auto writer = configuration_simple(root);
  auto same_root = configuration_simple(root);
  auto deeper = configuration_simple(root + ".options");
  auto whole = configuration_simple("");

  writer->set("options.auto_close", "1");
  EXPECT_EQ(same_root->get("options.auto_close"), "1");
  EXPECT_EQ(deeper->get("auto_close"), "1");
  EXPECT_EQ(whole->get(root + ".options.auto_close"), "1");

  deeper->set("auto_close", "0");
  EXPECT_EQ(writer->get("options.auto_close"), "0");
}

TEST(ConfigurationTree, FullPathJoinsRootAndKey) {
  struct row {
    const char* root;
    const char* key;
    const char* expected;
  };
  const std::vector<row> rows = {
      {"", "a.b", "a.b"},          {"config", "", "config"},
      {"config", "options.x", "config.options.x"},
      {"ss.", "0_c", "ss.0_c"},    {"config", ".x", "config.x"},
      {"config", "app_args[]", "config.app_args[]"},
  };
  for (const row& r : rows)
    EXPECT_EQ(configuration_simple(r.root)->full_path(r.key), r.expected) << r.root << " + " << r.key;
}

}  // namespace
