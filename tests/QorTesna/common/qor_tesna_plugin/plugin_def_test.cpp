/*
 * Checks the plug-in description, a map of text values with the download state beside it, without
 * touching any files. Names, flags and channels are derived from the values, and absent keys have
 * defined results. The update test follows how a prepared description is merged into the one a
 * session holds, and the last test how the library to load is picked from a set of extracted
 * paths.
 */
#include "qor_tesna_plugin/plugin_def.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using qor_tesna::plugin_def;
using values_map = plugin_def::values_map;

TEST(PluginDef, FullNameAndPackageFileName) {
  struct row {
    values_map values;
    const char* full;
    const char* file;
  };
  // The full name is name, underscore and version with dots turned to underscores, so "a.b" and
  // "1.2" give a_b_1_2. Missing values count as empty: "x" alone gives "x_", and the file name
  // adds another underscore before the empty platform.
  const std::vector<row> rows = {
      {{{"name", "chat"}, {"version", "2.0.1"}, {"platform", "mac"}}, "chat_2_0_1", "/f/chat_2_0_1_mac.plugin"},
      {{{"name", "a.b"}, {"version", "1.2"}, {"platform", "linux"}}, "a_b_1_2", "/f/a_b_1_2_linux.plugin"},
      // The platform is joined as it is: only the full name loses its dots.
      {{{"name", "x"}, {"version", "1"}, {"platform", "linux.x86_64"}}, "x_1", "/f/x_1_linux.x86_64.plugin"},
      {{{"name", "x"}}, "x_", "/f/x__.plugin"},
  };
  for (const row& r : rows) {
    const plugin_def def(r.values);
    EXPECT_EQ(plugin_def::get_full_name(r.values), r.full);
    EXPECT_EQ(def.full_name(), r.full);
    EXPECT_EQ(def.get_plugin_path("/f", "plugin"), r.file);
  }
}

TEST(PluginDef, FlagsAreSetOnlyByExactTrue) {
  struct row {
    const char* value;
    bool set;
  };
  for (const row& r : std::vector<row>{{"true", true}, {"True", false}, {"TRUE", false}, {"1", false},
                                       {"true ", false}, {"", false}}) {
    SCOPED_TRACE(r.value);
    // auto_start brings auto_dl with it, only when exactly "true".
    const plugin_def started(plugin_def::values_map{{"name", "p"}, {"auto_start", r.value}});
    EXPECT_EQ(started.auto_start(), r.set);
    EXPECT_EQ(started.auto_dl(), r.set);
    // For other values the key is not added at all, so the list entry is not changed to carry a
    // false.
    EXPECT_EQ(started.values.count("auto_dl"), r.set ? 1u : 0u);
    const plugin_def fetched(plugin_def::values_map{{"name", "p"}, {"auto_dl", r.value}});
    // The implication runs one way: fetching a plug-in does not start it.
    EXPECT_FALSE(fetched.auto_start());
    EXPECT_EQ(fetched.auto_dl(), r.set);
  }
  const plugin_def fresh(plugin_def::values_map{{"name", "p"}});
  EXPECT_EQ(fresh.status, plugin_def::avail_none);
  EXPECT_FALSE(fresh.preparing);
  EXPECT_EQ(fresh.download_result, 0);
  EXPECT_TRUE(fresh.content.empty());
}

TEST(PluginDef, Channels) {
  using set = std::set<std::string>;
  // Parts are neither trimmed nor dropped, so the gap between two commas is a channel with an
  // empty name. Only a missing key falls back to the plug-in's name; an empty value does not.
  EXPECT_EQ(plugin_def::channels({{"name", "n"}, {"channels", "x,,y"}}), (set{"x", "y", ""}));
  EXPECT_EQ(plugin_def::channels({{"name", "n"}, {"channels", ""}}), (set{""}));
  EXPECT_EQ(plugin_def::channels({{"name", "n"}, {"channels", " a , b"}}), (set{" a ", " b"}));
  EXPECT_EQ(plugin_def::channels({{"name", "n"}}), (set{"n"}));
}

TEST(PluginDef, UpdateKeepsOwnValuesAndOnlyTurnsAutoStartOn) {
  plugin_def session(plugin_def::values_map{{"name", "n"}, {"version", "1"}, {"signature", "list"}});
  plugin_def prepared(plugin_def::values_map{{"name", "n"}, {"version", "1"}, {"signature", "package"}, {"lib", "libn.so"},
                       {"auto_start", "true"}});
  prepared.payload = "bytes";
  prepared.status = plugin_def::avail_extracted;
  session.update_def(prepared);
  // Keys that the session already has win over the prepared ones, while the missing "lib" is taken
  // over. The payload and status are copied regardless.
  EXPECT_EQ(session.values.at("signature"), "list");
  EXPECT_EQ(session.values.at("lib"), "libn.so");
  EXPECT_TRUE(session.auto_start());
  EXPECT_EQ(session.payload, "bytes");
  EXPECT_EQ(session.status, plugin_def::avail_extracted);

  plugin_def off(plugin_def::values_map{{"name", "n"}, {"auto_start", "false"}});
  session.update_def(off);
  EXPECT_TRUE(session.auto_start());
  // The status follows the other description even backwards, from extracted to none, whereas a
  // "false" cannot switch auto_start off again.
  EXPECT_EQ(session.status, plugin_def::avail_none);

  // Updating from itself must leave the values intact, although source and target are the same
  // map.
  session.update_def(session);
  EXPECT_EQ(session.values.at("signature"), "list");
}

TEST(PluginDef, BinaryFile) {
  struct row {
    const char* name;
    const char* lib;  // null: no "lib"
    std::set<std::string> files;
    const char* found;
  };
  // The sets are sorted by path, and several rows rely on it: "/i/p/deps/libdep.so" and
  // "/i/p/a/libmain.so" come before the right file, so taking the first .so or the first equal
  // name would fail.
  const std::vector<row> rows = {
      {"first .so in set order", nullptr, {"/i/p/b.so", "/i/p/a.so", "/i/p/readme"}, "/i/p/a.so"},
      {"empty lib is the default", "", {"/i/p/x.so"}, "/i/p/x.so"},
      {"no .so", nullptr, {"/i/p/x.dylib", "/i/p/x.so.1"}, ""},
      {"main library over a bundled dependency", "libmain.so",
       {"/i/p/deps/libdep.so", "/i/p/libmain.so"}, "/i/p/libmain.so"},
      {"the whole name, not a suffix", "main.so", {"/i/p/libmain.so", "/i/p/x/main.so"}, "/i/p/x/main.so"},
      {"the shallowest of equal names", "libmain.so", {"/i/p/a/libmain.so", "/i/p/libmain.so"},
       "/i/p/libmain.so"},
      {"named library missing", "libmain.so", {"/i/p/libother.so"}, ""},
      {"a lib that is a path", "../libmain.so", {"/i/p/../libmain.so"}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    values_map values{{"name", "p"}};
    if (r.lib) values["lib"] = r.lib;
    EXPECT_EQ(plugin_def(values).get_binary_file(r.files), r.found);
  }
}

}  // namespace
