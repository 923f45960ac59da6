// The package side of plugin_def: making a definition from a package,
// checking its signature and preparing it for loading.
#include <exception>

#include "log/fmt_dbg.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_folders.h"
#include "qor_tesna_plugin/plugin_installer.h"
#include "qor_tesna_plugin/plugin_package.h"
#include "qor_tesna_plugin/plugin_signature.h"
#include "qor_tesna_plugin/plugin_version_floor.h"
#include "signed/signed_key_value_file.h"

namespace qor_tesna {

namespace {

// The static empty string lets a missing key return a reference that stays valid; callers cannot
// tell a missing key from an empty value.
const std::string& value_of(const plugin_def::values_map& values, const char* key) {
  static const std::string none;
  const std::string* value = riro::take_r(values, key);
  return value ? *value : none;
}

// Appends, so the reasons from several sources tried in turn can gather in one text.
void refuse(std::string& error_text, const plugin_def& def, const std::string& why) {
  error_text += "Plugin \"" + def.full_name() + "\" not used due to " + why + ".\r\n";
}

bool in_cache_folder(const std::string& path) {
  const std::string cache = get_plugin_folders().cache;
  // The "/" is part of the comparison: with the cache at "/c/plugins" the first 11 characters must
  // be "/c/plugins/", so "/c/plugins-old/x" does not match.
  return !cache.empty() && path.compare(0, cache.size() + 1, cache + "/") == 0;
}

}  // namespace

plugin_def::plugin_def(const std::string& source, bool from_file) {
  plugin_package package = load_plugin_package(source, from_file);
  content = std::move(package.content);
  values = std::move(package.values);
  payload = std::move(package.payload);
}

// A signature check that throws counts as a failed one, so callers only have to handle true and
// false.
bool plugin_def::verify_sig() const {
  try {
    return vopa::kv_verify_trusted(plugin_trusted_keys(plugin_build_kind()), values, &payload);
  } catch (const std::exception& e) {
    vopa::fmt_dbg("plugin_def").fmt_verbose("signature of %1% unreadable: %2%", full_name(), e.what());
    return false;
  }
}

// Builds the definition and checks it from the same bytes in memory. An empty result means the
// source cannot be used.
vopa::refc_obj<plugin_def> plugin_def::prepare_plugin_load(const std::string& source, bool from_file,
                                                           const std::string& expected_signature,
                                                           std::string& error_text) {
  vopa::fmt_dbg("plugin_def").fmt_verbose("trying to prepare plugin: %1%", from_file ? source : "buffer");
  vopa::refc_obj<plugin_def> def;
  try {
    def = vopa::refc_obj<plugin_def>(new plugin_def(source, from_file));
  } catch (const std::exception&) {
    return {};  // unreadable: the next source is tried, no refusal text
  }
  if (!plugin_package_usable(def->values, def->payload, expected_signature,
                             plugin_trusted_keys(plugin_build_kind()), error_text))
    return {};
  return def;
}

// Runs the checks from the package inwards: signature, then name and version against the session,
// then the version floor. Unpacking comes after them because it puts files on disk and registers
// the library for the rest of the process.
vopa::refc_obj<plugin_def> plugin_def::prepare_plugin(const std::string& source, bool from_file,
                                                      const values_map& session_values,
                                                      std::string& error_text, bool save) {
  // A download must be the package the server announced, and so must a
  // cached copy: an older one left in the cache is fetched again.
  const std::string& announced = value_of(session_values, "signature");
  const std::string expected = !from_file || in_cache_folder(source) ? announced : "";
  vopa::refc_obj<plugin_def> def = prepare_plugin_load(source, from_file, expected, error_text);
  if (!def) return {};

  for (const char* key : {"name", "version"}) {
    // A key missing on one side reads as empty and so fails against a value on the other.
    if (value_of(def->values, key) != value_of(session_values, key)) {
      refuse(error_text, *def, "mismatch in name or version");
      return {};
    }
  }
  const std::string& name = value_of(def->values, "name");
  const std::string floor = plugin_version_floor(name);
  // The floor itself is accepted: with a floor of "2.0", version "2.0" passes and only a lower one
  // is refused. Without a floor the test is skipped.
  if (!floor.empty() && compare_plugin_versions(value_of(def->values, "version"), floor) < 0) {
    vopa::fmt_dbg("plugin_def").fmt_verbose("refusing downgrade of %1% below %2%", name, floor);
    refuse(error_text, *def, "refusing downgrade below version " + floor);
    return {};
  }

  // extract_plugin clears save when the library was already registered, so the cache is not
  // written again for it.
  if (!def->extract_plugin(&save)) return {};
  // The result is ignored on purpose of use: the plug-in is already unpacked, and a failed save
  // costs only the cached copy.
  if (save) def->save_plugin();
  return def;
}

void plugin_def::extract_plugins(const std::string& source_folder, const std::string& destination_folder) {
  install_plugin_packages(source_folder, destination_folder, plugin_trusted_keys(plugin_build_kind()));
}

}  // namespace qor_tesna
