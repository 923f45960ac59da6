#include "config_init/builtin_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config_init/tesna_version.h"
#include "json/element.h"
#include "netbuf/netbuf.h"

namespace {

using info_fn = const char* (*)(std::int32_t&);
using names = std::vector<std::string>;

qorjson::element unpack(info_fn info) {
  std::int32_t size = -1;
  const char* bytes = info(size);
  EXPECT_NE(bytes, nullptr);
  EXPECT_GT(size, 0);
  vopa::netbuf packed;
  packed.append(bytes, size);
  qorjson::element e;
  e.pop(packed, false);
  EXPECT_EQ(packed.size(), 0) << "bytes left after the element";
  return e;
}

names member_names(const qorjson::element* e) {
  names out;
  if (e && e->c_object())
    for (const auto& [key, value] : *e->c_object()) out.push_back(key);
  return out;
}

std::string text_at(const qorjson::element& e, const std::string& path) {
  bool found = false;
  const std::string value = e.c_get_value_auto(path, &found, std::string());
  return found ? value : "<missing>";
}

// What the settings store accepts of an item: a label, a known type, a
// text default where one is given, choices as an array.
void expect_store_accepts(const std::string& key, const qorjson::element& item) {
  SCOPED_TRACE(key);
  ASSERT_NE(item.c_object(), nullptr);
  EXPECT_NE(text_at(item, "text"), "");
  EXPECT_NE(text_at(item, "text"), "<missing>");
  static const std::set<std::string> types = {"boolean", "number", "text", "folder", "exists"};
  EXPECT_TRUE(types.count(text_at(item, "type"))) << text_at(item, "type");
  if (const qorjson::element* d = item.c_get("default")) {
    EXPECT_NE(d->c_string(), nullptr);
  }
  if (const qorjson::element* v = item.c_get("values")) {
    EXPECT_NE(v->c_array(), nullptr);
  }
}

struct component {
  const char* name;
  info_fn info;
  const char* version;
  const char* schema_class;
  names items;
};

const std::vector<component>& components() {
  static const std::vector<component> all = {
      {"main", &plugin_main::info_packet, "0.0.1dev1", "settings",
       {"check_periodically_for_update", "first_session_view", "join_session_autoclose", "language",
        "show_new_session_invite_dialog", "welcome_tutorial_enable"}},
      {"customization", &plugin_customization::info_packet, "4.1.1", "settings",
       {"disable_computers", "disable_copy_session_invite_link_to_clipboard", "disable_dashboard",
        "disable_forgot_password", "disable_grid_selector", "disable_remember_me_in_login",
        "disable_session_edit_dialog", "disable_session_invitations_via_email",
        "disable_session_transfer", "disable_signup", "use_support_session_flow"}},
      {"connect", &plugin_connect::info_packet, "1.0.0", "connect_options",
       {"boost", "connect", "connect_timeout", "force", "http", "http_proxy", "http_proxy_pac",
        "http_proxy_password", "http_proxy_ssl", "http_proxy_user", "https", "httpt_port", "lb",
        "mtu", "nodirect", "nooldhttp", "retry", "retry_interval"}},
  };
  return all;
}

// Each packet decodes whole to the component's element: its identity, an
// empty feature set and its schema items, each one the settings store
// takes; the bytes are made once.
TEST(BuiltinInfo, EachPacketDecodesToTheComponentsSchema) {
  for (const component& c : components()) {
    SCOPED_TRACE(c.name);
    const qorjson::element e = unpack(c.info);
    names top = {"features", "features_root", "info", "settings"};
    if (std::string(c.schema_class) == "connect_options") top.insert(top.begin(), "connect_options");
    EXPECT_EQ(member_names(&e), top);
    EXPECT_EQ(text_at(e, "features_root"), "tesna_v2");
    EXPECT_EQ(member_names(e.c_get("features")), names{});
    EXPECT_EQ(text_at(e, "info.name"), c.name);
    EXPECT_EQ(text_at(e, "info.version"), c.version);
    EXPECT_EQ(text_at(e, "info.release"), qor_tesna::tesna_rdate());
    EXPECT_EQ(text_at(e, "info.revision"), qor_tesna::svn_version());
    EXPECT_EQ(text_at(e, "info.interface"), "123");

    const qorjson::element* items = e.c_get(c.schema_class);
    EXPECT_EQ(member_names(items), c.items);
    for (const std::string& key : c.items) expect_store_accepts(key, *items->c_get(key));

    std::int32_t first = 0, second = 0;
    EXPECT_EQ(c.info(first), c.info(second));
    EXPECT_EQ(first, second);
  }
}

// The items whose values the rest of the program reads.
TEST(BuiltinInfo, TheItemsTheProgramReads) {
  const qorjson::element main = unpack(&plugin_main::info_packet);
  EXPECT_EQ(text_at(main, "settings.language.type"), "text");
  EXPECT_EQ(text_at(main, "settings.language.default"), "");
  EXPECT_EQ(text_at(main, "settings.first_session_view.values[1].id"), "1");
  EXPECT_EQ(text_at(main, "settings.first_session_view.values[1].text"), "Tile");
  EXPECT_EQ(text_at(main, "settings.check_periodically_for_update.values[0].id"), "3");

  // Every customization is a read-only flag the command line's load event
  // sets; all but one default to off.
  const qorjson::element customization = unpack(&plugin_customization::info_packet);
  for (const auto& [key, item] : *customization.c_get("settings")->c_object()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(text_at(item, "type"), "boolean");
    EXPECT_EQ(text_at(item, "readonly"), "true");
    EXPECT_EQ(text_at(item, "cmd.on"), "load");
    EXPECT_EQ(text_at(item, "default"), key == "use_support_session_flow" ? "true" : "false");
  }
  EXPECT_EQ(text_at(customization, "settings.disable_forgot_password.text"), "Remove \"Forgot Password\"");

  const qorjson::element connect = unpack(&plugin_connect::info_packet);
  EXPECT_EQ(member_names(connect.c_get("settings")), names{});
  EXPECT_EQ(text_at(connect, "connect_options.httpt_port.default"), "7615,443,80");
  EXPECT_EQ(text_at(connect, "connect_options.https.type"), "exists");
  EXPECT_EQ(text_at(connect, "connect_options.boost.default"), "<missing>");
  EXPECT_EQ(text_at(connect, "connect_options.connect.text"),
            "Destination address in form of \"host[:port[,port2[,port3]]]\".");
}

}  // namespace
