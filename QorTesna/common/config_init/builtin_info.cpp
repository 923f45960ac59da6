/*
 * Builds the descriptions of three components as elements and hands them out as packed bytes. The
 * main schema is parsed from JSON text, while the customization and connect schemas are expanded
 * by add_items from tables of item rows. add_identity supplies the members the three have in
 * common. The info functions pack their element once and afterwards return the same pointer and
 * length, so the bytes can be kept without a copy.
 */
#include "config_init/builtin_info.h"

#include <string>

#include "config_init/tesna_version.h"
#include "json/element.h"
#include "netbuf/netbuf.h"

namespace {

// The settings schema of each component as JSON text; "info" is added from
// the version identity when the element is packed.

const char main_schema[] = R"json({
  "settings": {
    "welcome_tutorial_enable": {"type": "boolean", "default": "false",
      "text": "Show welcome tutorial on startup"},
    "show_new_session_invite_dialog": {"type": "boolean", "default": "false",
      "text": "Show session invitation window as session is started"},
    "first_session_view": {"type": "number", "default": "0",
      "text": "Display initial session as",
      "values": [{"id": "0", "text": "List"}, {"id": "1", "text": "Tile"}]},
    "check_periodically_for_update": {"type": "number", "default": "0",
      "text": "Download updates automatically, but let me choose whether to install them",
      "values": [{"id": "3", "text": "Never check for updates (not recommended)"},
                 {"id": "2", "text": "Every month"},
                 {"id": "1", "text": "Every week"},
                 {"id": "0", "text": "Every day"}]},
    "language": {"type": "text", "default": "", "text": "Choose language",
      "values": ["en", ""]},
    "join_session_autoclose": {"type": "boolean", "default": "false",
      "text": "Close join session window once session is ended"}
  }
})json";

// One item of a schema table; a null default leaves the member out.
struct item {
  // Becomes the member name under the schema's class, so it must be unique within its table.
  const char* key;
  // Copied into the schema as it stands. The rows of type "exists" describe options without a
  // value and carry no default.
  const char* type;
  // Text even for numbers and booleans, such as "0" or "false". add_items tests the pointer, so ""
  // would still write a "default" member where null writes none.
  const char* default_value;
  // Must not be null: add_items writes it without a test.
  const char* text;
};

// Every customization is a read-only flag that the command line's load
// event can set.
const item customization_items[] = {
    {"disable_computers", "boolean", "false", "Remove computers tab in dashboard view"},
    {"disable_copy_session_invite_link_to_clipboard", "boolean", "false",
     "Disable ability to copy session invite URL to clipboard"},
    {"disable_dashboard", "boolean", "false", "Disable dashboard view"},
    {"disable_forgot_password", "boolean", "false", "Remove \"Forgot Password\""},
    {"disable_grid_selector", "boolean", "false", "Remove server selection"},
    {"disable_remember_me_in_login", "boolean", "false",
     "Remove \"Remember me\" from the login screen"},
    {"disable_session_edit_dialog", "boolean", "false",
     "Disable access to Edit dialog for session information"},
    {"disable_session_invitations_via_email", "boolean", "false",
     "Disable session invitations via Email"},
    {"disable_session_transfer", "boolean", "false", "Disable session transfer functionality"},
    {"disable_signup", "boolean", "false", "Remove \"Sign Up Now\""},
    {"use_support_session_flow", "boolean", "true",
     "Display all session information while waiting for client to join a session"},
};

// The relay transport's connect options.
const item connect_options[] = {
    {"boost", "text", nullptr,
     "Boost specific transport. Value is list of transports separated by ' ,;'."},
    {"connect", "text", nullptr,
     "Destination address in form of \"host[:port[,port2[,port3]]]\"."},
    {"connect_timeout", "number", "0", "Connect timeout."},
    {"force", "text", nullptr,
     "Force specific transport. Value is list of transports separated by ' ,;'. Note: make "
     "sure transport exists."},
    {"http", "exists", nullptr, "Use HTTP connections. If set port 80 will be used."},
    {"http_proxy", "text", nullptr, "HTTP Proxy server address in form of \"host:[port]\"."},
    {"http_proxy_pac", "text", nullptr, "HTTP Proxy pac."},
    {"http_proxy_password", "text", nullptr, "HTTP Proxy password."},
    {"http_proxy_ssl", "text", nullptr, "HTTPS Proxy server address in form of \"host:[port]\"."},
    {"http_proxy_user", "text", nullptr, "HTTP Proxy username."},
    {"https", "exists", nullptr, "Use HTTPS connections. If set port 443 will be used."},
    {"httpt_port", "text", "7615,443,80", "Direct port to be used."},
    {"lb", "text", nullptr, "Use specific server."},
    {"mtu", "number", "0", "Try to send packets of this size."},
    {"nodirect", "exists", nullptr, "Don't use direct connection."},
    {"nooldhttp", "exists", nullptr, "Disable web sockets httpt transports."},
    {"retry", "number", "0", "Number of retries between reconnects."},
    {"retry_interval", "number", "0", "Retry interval between reconnects."},
};

// Adds the member if it is missing and makes it a string. value is assigned as a C string and so
// must not be null.
void set_text(qorjson::element::object_type& object, const char* key, const char* value) {
  object[key].make_string() = value;
}

// Expands a table into one definition object per row. The row "mtu" of connect_options becomes
// "mtu": {"type": "number", "text": "Try to send packets of this size.", "default": "0"}; with
// customization set, "readonly" and "cmd" would follow. The row count N is deduced from the array,
// so a new row needs no other change here.
template <std::size_t N>
void add_items(qorjson::element& schema, const char* class_name, const item (&items)[N],
               bool customization) {
  // The callers have already put the identity into schema, so this relies on make_object keeping
  // the members of an existing object.
  qorjson::element::object_type& out = schema.make_object()[class_name].make_object();
  for (const item& i : items) {
    qorjson::element::object_type& definition = out[i.key].make_object();
    set_text(definition, "type", i.type);
    set_text(definition, "text", i.text);
    if (i.default_value) set_text(definition, "default", i.default_value);
    if (customization) {
      set_text(definition, "readonly", "true");
      // Yields "cmd": {"on": "load"}, the same event name that "--on-load" carries on the command
      // line.
      set_text(definition["cmd"].make_object(), "on", "load");
    }
  }
}

// The members every component's element has besides its schema.
void add_identity(qorjson::element& e, const char* name, const char* version) {
  // e may be empty or, for main, already hold the parsed schema; the members below are added
  // beside what is there.
  qorjson::element::object_type& root = e.make_object();
  // The same text is written again inside "info" below, so the two places have to be changed
  // together.
  set_text(root, "features_root", "tesna_v2");
  root["features"].make_object();
  // Main's parsed settings are meant to survive this call. For customization the object is filled
  // later by add_items, and for connect it stays empty because its rows go under
  // "connect_options".
  root["settings"].make_object();
  qorjson::element::object_type& info = root["info"].make_object();
  set_text(info, "name", name);
  set_text(info, "version", version);
  set_text(info, "release", qor_tesna::tesna_rdate());
  set_text(info, "revision", qor_tesna::svn_version());
  set_text(info, "interface", "123");
  set_text(info, "build", "");
  set_text(info, "features_root", "tesna_v2");
  set_text(info, "path", "QorTesna/common");
}

// The packed form of e, kept for the rest of the process.
const std::string& packed(const qorjson::element& e) {
  vopa::netbuf buffer;
  e.push(buffer);
  return *new std::string(buffer.to_string());  // never destroyed: handed out as raw bytes
}

// Returns a pointer into bytes without copying, so the string must outlive the caller's use of it;
// the strings made by packed do. The length is narrowed to 32 bits.
const char* answer(const std::string& bytes, std::int32_t& size) {
  size = static_cast<std::int32_t>(bytes.size());
  return bytes.data();
}

qorjson::element main_element() {
  qorjson::element e;
  // sizeof counts the literal's terminating zero, which is not part of the JSON text, hence the
  // minus one.
  qorjson::element::parse_json(e, main_schema, static_cast<int>(sizeof main_schema - 1));
  // Comes after the parse so that the identity joins the parsed "settings" in one object.
  add_identity(e, "main", "0.0.1dev1");
  return e;
}

qorjson::element customization_element() {
  qorjson::element e;
  // The version here is the program's own, whereas main and connect carry fixed version texts.
  add_identity(e, "customization", qor_tesna::tesna_version());
  add_items(e, "settings", customization_items, true);
  return e;
}

qorjson::element connect_element() {
  qorjson::element e;
  add_identity(e, "connect", "1.0.0");
  // The class name keeps these rows apart from "settings"; false leaves out the "readonly" and
  // "cmd" members, which belong to customization flags.
  add_items(e, "connect_options", connect_options, false);
  return e;
}

}  // namespace

// Each is packed on first use, once (thread-safe static initialisation).

const char* plugin_main::info_packet(std::int32_t& size) {
  // If building or packing throws, the static stays uninitialised and the next call tries again.
  static const std::string& bytes = packed(main_element());
  return answer(bytes, size);
}

const char* plugin_customization::info_packet(std::int32_t& size) {
  static const std::string& bytes = packed(customization_element());
  return answer(bytes, size);
}

// start_app passes this function's address to plugin::connect_settings, so its signature has to
// stay in step with that call.
const char* plugin_connect::info_packet(std::int32_t& size) {
  static const std::string& bytes = packed(connect_element());
  return answer(bytes, size);
}
