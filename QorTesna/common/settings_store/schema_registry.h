#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/element.h"
#include "runtime/rec_mutex.h"
#include "settings_store/value_type.h"

namespace qor_tesna {

// Where the command line may hold a setting: path is relative to the
// command-line origin's path. neq (for booleans) names the text that means
// false; on_empty replaces an empty text.
struct cmd_binding {
  std::string path;
  std::string neq;
  std::string on_empty;
  bool operator==(const cmd_binding&) const = default;
};

// One registered setting.
struct schema_item {
  value_type type = value_type::text;
  // Published for the user interface, which enforces it; the store itself
  // reads and writes read-only items like any other.
  bool readonly = false;
  // An item of the class "features": read from the session's features first
  // and never from the stored settings.
  bool features = false;
  // For a connect option, where its option name starts in the full key;
  // 0 for every other item.
  std::size_t connect_offset = 0;
  std::vector<cmd_binding> bindings;
};

// An item as read from an owner's definition, before it is entered.
struct schema_definition {
  schema_item item;
  // What the schema key shows: the definition with its type rewritten,
  // "connect_option", "readonly" and "class" set and "values" rebuilt.
  qorjson::element published;
  // The default as text; always empty for a folder.
  std::string default_text;
};

// The process's schema: every item that an owner registered, by full key
// (owner + "." + item key). Items are never removed or changed, so a found
// item may be read after the lock is left.
class schema_registry {
 public:
  // Checks one definition of an owner's class ("settings", "features" or
  // "connect_options") and reads it; logs why and gives nothing when the
  // item is refused, also when its full key is registered already.
  std::optional<schema_definition> read(const std::string& owner, const std::string& key,
                                        const std::string& class_name,
                                        const qorjson::element& definition) const;

  // Enters the item unless the key is taken (the first registration stays).
  bool insert(const std::string& full_key, schema_item item);

  // The item of the key for an operation at origin (-1 for any): null when
  // the origin is outside -1 to 8 or the key is not registered; with
  // log_failure both are logged.
  const schema_item* find(const std::string& full_key, int origin, bool log_failure) const;

 private:
  bool contains(const std::string& full_key) const;

  mutable vopa::rec_mutex m_mutex;
  std::map<std::string, schema_item> m_items;
};

}  // namespace qor_tesna
