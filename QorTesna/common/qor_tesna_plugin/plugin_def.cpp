/*
 * Interprets the key/value header of a plug-in: names, start rules, channels, the library among
 * unpacked files, and merging with another definition. Lookups go through value_of, which makes a
 * missing key read as empty text, and flags count only when they equal "true". The full name built
 * from name and version is also the stem of package file names. Merging fills gaps and keeps
 * present values, except that auto_start can be switched on.
 */
#include "qor_tesna_plugin/plugin_def.h"

#include <algorithm>

#include "qor_tesna_plugin/plugin_names.h"

namespace qor_tesna {

vopa::rec_mutex* plugin_def::g_plugins_mtx = nullptr;
bool plugin_def::g_use_installed_plugins_only = false;

namespace {

const std::string& value_of(const plugin_def::values_map& values, const char* key) {
  // Static, because the function returns a reference that must stay valid when the key is missing.
  static const std::string none;
  const auto it = values.find(key);
  return it == values.end() ? none : it->second;
}

bool is_true(const plugin_def::values_map& values, const char* key) {
  return value_of(values, key) == "true";
}

// The library suffix of this platform, used when a package names none.
constexpr const char* default_library_suffix = ".so";

}  // namespace

plugin_def::plugin_def(const values_map& entry) : values(entry) {
  // Stored in the map rather than worked out in auto_dl, so code that reads or copies values sees
  // it too.
  if (auto_start()) values["auto_dl"] = "true";
}

plugin_def::~plugin_def() = default;

std::string plugin_def::get_full_name(const values_map& values) {
  std::string full = value_of(values, "name") + "_" + value_of(values, "version");
  // Dots in the name change as well: name "a.b" with version "1.2" gives "a_b_1_2".
  std::replace(full.begin(), full.end(), '.', '_');
  return full;
}

std::string plugin_def::get_name() const { return value_of(values, "name"); }

std::string plugin_def::get_platform() const { return value_of(values, "platform"); }

bool plugin_def::auto_start() const { return is_true(values, "auto_start"); }

bool plugin_def::auto_dl() const { return is_true(values, "auto_dl"); }

std::set<std::string> plugin_def::channels(const values_map& values) {
  const auto it = values.find("channels");
  if (it == values.end()) return {value_of(values, "name")};
  std::set<std::string> out;
  const std::string& list = it->second;
  // Every pass inserts one piece, also an empty one: "a,,b" gives "a", "" and "b", and a present
  // but empty value gives a single empty channel. The set drops duplicates.
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    out.insert(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string plugin_def::get_plugin_path(const std::string& folder, const std::string& extension) const {
  // Folder "/p", name "a", version "1.0", platform "x" and extension "plugin" give
  // "/p/a_1_0_x.plugin".
  return folder + "/" + full_name() + "_" + get_platform() + "." + extension;
}

std::string plugin_def::get_binary_file(const std::set<std::string>& files) const {
  const std::string& lib = value_of(values, "lib");
  if (lib.empty()) {
    const std::string suffix = default_library_suffix;
    for (const std::string& path : files) {
      // The length test must come first: for a shorter path the subtraction would wrap and compare
      // would throw.
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path;
      }
    }
    return "";
  }
  // The named library itself, not a bundled file that merely ends alike:
  // the whole last component must match, and the shallowest match wins.
  if (!plugin_name_valid(lib)) return "";
  // The leading slash forces a whole component: "x/liba.so" matches "liba.so", "x/myliba.so" does
  // not. A path without any folder is covered by the equality test below.
  const std::string component = "/" + lib;
  std::string best;
  std::ptrdiff_t best_depth = 0;
  for (const std::string& path : files) {
    const bool match = path == lib || (path.size() > component.size() &&
                                       path.compare(path.size() - component.size(), component.size(),
                                                    component) == 0);
    if (!match) continue;
    const std::ptrdiff_t depth = std::count(path.begin(), path.end(), '/');
    // Set order visits "a/c/liba.so" (depth 2) before "b/liba.so" (depth 1), so the second
    // replaces the first. At equal depth the earlier path stays. An empty best means no match yet,
    // as a match is never empty.
    if (best.empty() || depth < best_depth) {
      best = path;
      best_depth = depth;
    }
  }
  return best;
}

void plugin_def::update_def(const plugin_def& other) {
  if (&other == this) return;
  // emplace leaves keys that exist untouched, so values of this definition win.
  for (const auto& [key, value] : other.values) values.emplace(key, value);
  // Needed after the merge because emplace cannot change an auto_start already present with
  // another value.
  link_definition(other.values, values);
  // Payload and status are overwritten without condition; content and the download fields stay as
  // they were.
  payload = other.payload;
  status = other.status;
}

void plugin_def::link_definition(const values_map& source, values_map& target) {
  if (is_true(source, "auto_start")) target["auto_start"] = "true";
}

}  // namespace qor_tesna
