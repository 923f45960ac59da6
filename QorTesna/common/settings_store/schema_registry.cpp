#include "settings_store/schema_registry.h"

#include "base/fmt.h"
#include "json/json_path.h"
#include "log/errlog.h"

namespace qor_tesna {
namespace {

using object_type = qorjson::element::object_type;

void log_add(const std::string& text) { vopa::errlog("add_schema").log(0, text); }
void log_settings(const std::string& text) { vopa::errlog("settings").log(0, text); }

// The text of a string or byte-buffer element; "" for any other kind.
std::string text_of(const qorjson::element* value) {
  if (!value) return "";
  if (const std::string* text = value->c_string()) return *text;
  if (const vopa::netbuf* bytes = value->c_netbuf()) return bytes->to_string();
  return "";
}

// The members of an object that are texts.
std::map<std::string, std::string> text_members(const object_type& members) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, value] : members)
    if (value.c_string() || value.c_netbuf()) texts[name] = text_of(&value);
  return texts;
}

const qorjson::element* member(const qorjson::element& object, const std::string& name) {
  const object_type* members = object.c_object();
  if (!members) return nullptr;
  const auto found = members->find(name);
  return found == members->end() || found->second.kind() == qorjson::kind_null ? nullptr
                                                                                : &found->second;
}

// A full key becomes a path of the configuration tree (the schema and the
// default keys). Owners and item keys come from plug-in libraries, so each
// component must stay one plain key: an index or an empty component there
// would rebuild the tree around other components' settings.
bool plain_setting_key(const std::string& owner, const std::string& key) {
  if (!qorjson::is_plain_key(owner)) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    const std::string piece = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!qorjson::is_plain_key(piece)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The choices of the published item: each object with both "id" and "text",
// its id in the item's own form; anything else is dropped.
qorjson::element rebuilt_values(const qorjson::element& values, value_type type) {
  qorjson::element rebuilt;
  qorjson::element::array_type& list = rebuilt.make_array();
  const qorjson::element::array_type* choices = values.c_array();
  if (!choices) return rebuilt;
  for (const qorjson::element& choice : *choices) {
    const qorjson::element* id = member(choice, "id");
    const qorjson::element* text = member(choice, "text");
    if (!id || !text) continue;
    object_type& entry = list.emplace_back().make_object();
    entry["id"] = normalise(type, *id);
    entry["text"] = *text;
  }
  return rebuilt;
}

// The bindings of "cmd": one object or an array of them.
std::vector<cmd_binding> read_bindings(const qorjson::element* cmd, const std::string& owner,
                                       const std::string& key) {
  std::vector<cmd_binding> bindings;
  if (!cmd) return bindings;
  std::vector<const qorjson::element*> lines;
  if (const qorjson::element::array_type* array = cmd->c_array()) {
    for (const qorjson::element& line : *array) lines.push_back(&line);
  } else {
    lines.push_back(cmd);
  }
  for (const qorjson::element* line : lines) {
    if (!line->c_object()) {
      log_settings("invalid deault_cmd line");
      continue;
    }
    const std::string on = text_of(member(*line, "on"));
    if (on.empty()) {
      log_settings("missing 'on' key");
      continue;
    }
    std::string bound_key = text_of(member(*line, "key"));
    if (bound_key.empty()) bound_key = key;
    bindings.push_back({on + "." + owner + "." + bound_key, text_of(member(*line, "neq")),
                        text_of(member(*line, "on_empty"))});
  }
  return bindings;
}

}  // namespace

std::optional<schema_definition> schema_registry::read(const std::string& owner,
                                                       const std::string& key,
                                                       const std::string& class_name,
                                                       const qorjson::element& definition) const {
  const std::string full_key = owner + "." + key;
  log_add(vopa::format("checking %1%", full_key));
  if (!plain_setting_key(owner, key)) {
    log_add("invalid key");
    return std::nullopt;
  }
  const object_type* members = definition.c_object();
  if (!members) {
    log_add("invalid definition");
    return std::nullopt;
  }
  std::map<std::string, std::string> texts = text_members(*members);
  if (texts["text"].empty()) {
    log_add("missing text");
    return std::nullopt;
  }
  if (contains(full_key)) {
    log_add("schema item already exists");
    return std::nullopt;
  }

  schema_definition out;
  out.published = definition;
  object_type& published = out.published.make_object();
  schema_item& item = out.item;
  const bool connect_option = class_name == "connect_options";
  item.features = class_name == "features";
  if (connect_option) item.connect_offset = full_key.find('.') + 1;

  std::string& type_name = texts["type"];
  if (type_name == "permission") {
    type_name = "boolean";
    published["type"].make_string() = type_name;
  }
  if (!parse_value_type(type_name, item.type)) {
    vopa::errlog("settings_schema_item").log(0, vopa::format("invalid type %1%", type_name));
    return std::nullopt;
  }
  // A folder has no default of its own: where it points depends on the
  // computer it runs on.
  if (item.type == value_type::folder) texts.erase("default");
  item.readonly = texts["readonly"] == "true";

  published["connect_option"].make_number() = connect_option ? 1 : 0;
  published["readonly"].make_number() = item.readonly ? 1 : 0;
  published["class"].make_string() = class_name;
  const auto values = published.find("values");
  if (values != published.end()) values->second = rebuilt_values(values->second, item.type);

  item.bindings = read_bindings(member(definition, "cmd"), owner, key);
  // The command line keeps connect options given to it under
  // "load.connect." and the option.
  if (connect_option) item.bindings.push_back({"load." + full_key, "", ""});
  out.default_text = texts["default"];
  return out;
}

bool schema_registry::insert(const std::string& full_key, schema_item item) {
  vopa::rec_lock hold(m_mutex);
  return m_items.emplace(full_key, std::move(item)).second;
}

const schema_item* schema_registry::find(const std::string& full_key, int origin,
                                         bool log_failure) const {
  if (origin < -1 || origin > 8) {
    vopa::errlog("settings_schema").log(0, vopa::format("invalid type %2%(%1%)", origin, full_key));
    return nullptr;
  }
  vopa::rec_lock hold(m_mutex);
  const auto found = m_items.find(full_key);
  if (found == m_items.end()) {
    if (log_failure)
      vopa::errlog("settings_schema").log(0, vopa::format("invalid schema %2%(%1%)", origin, full_key));
    return nullptr;
  }
  return &found->second;
}

bool schema_registry::contains(const std::string& full_key) const {
  vopa::rec_lock hold(m_mutex);
  return m_items.contains(full_key);
}

}  // namespace qor_tesna
