#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "netbuf/netbuf.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {

// One plug-in: the key/value header that names it (name, version, platform,
// channels, start rules, signature), the package bytes, and while the host
// works on it for a session, its availability and the state of its
// download. Made from a package (file or memory) or from an entry of the
// server's plug-in list; held through vopa::refc_obj<plugin_def>.
//
// Every value is compared as an exact string; a missing key reads as "".
// The definition has no lock of its own: status, preparing and
// download_result are changed only on the plug-in executor's one thread.
class plugin_def : public vopa::refc_obj_class {
 public:
  using values_map = std::map<std::string, std::string>;

  // Availability; stored and logged as its number.
  enum Plg_Avail : std::int32_t {
    avail_none = 0,          // no usable copy known; nothing under way
    avail_wanted = 1,        // waits for its turn to be prepared
    avail_preparing = 2,     // a local package is looked for and verified
    avail_transferring = 3,  // download running
    avail_transferred = 4,   // downloaded; to be verified and unpacked
    avail_extracted = 5,     // unpacked; the library file is known
    avail_loaded = 6,        // library loaded, or its type already registered
    avail_invalid = 7,       // cannot be used
  };

  // From a list entry: copies the map; "auto_start" "true" turns "auto_dl"
  // on as well.
  explicit plugin_def(const values_map& entry);
  // From a package: with from_file the source is a file path whose bytes
  // (read once) become content, otherwise the source is the package itself.
  // Throws vopa::exception for an unreadable or malformed package.
  // Defined with the package reading (plugin_package*.cpp).
  plugin_def(const std::string& source, bool from_file);
  ~plugin_def() override;

  // name "_" version, every "." of the result replaced by "_".
  static std::string get_full_name(const values_map& values);
  std::string full_name() const { return get_full_name(values); }
  std::string get_name() const;
  std::string get_platform() const;
  // True only for the exact value "true".
  bool auto_start() const;
  bool auto_dl() const;

  // The value of "channels" split at every "," (empty pieces kept, nothing
  // trimmed); the plug-in name alone when the key is absent.
  static std::set<std::string> channels(const values_map& values);

  // folder "/" full name "_" platform "." extension.
  std::string get_plugin_path(const std::string& folder, const std::string& extension) const;

  // The plug-in library among files: with "lib" given, the path whose last
  // component is exactly that name (the shallowest when several are);
  // otherwise the first path in set order ending with the default library
  // suffix. "" when none.
  std::string get_binary_file(const std::set<std::string>& files) const;

  // Whether the library of this full name is known: unpacked in this
  // process, or installed in the resource folder's folder of that name
  // (which must be owned by root or us and writable by no one else).
  bool is_installed();
  // Unpacks the payload into the per-instance folder once per full name and
  // process; a second call unpacks nothing, sets avail_extracted and clears
  // *save. False when nothing could be unpacked or no library was found.
  bool extract_plugin(bool* save);
  // Writes content as the cached package file in the cache folder.
  bool save_plugin();

  // Adds the other's values whose keys are missing here (present keys keep
  // theirs), turns "auto_start" on when the other has it, copies payload
  // and status. Nothing when other is this definition.
  void update_def(const plugin_def& other);
  // "auto_start" "true" in source sets it "true" in target; never clears.
  static void link_definition(const values_map& source, values_map& target);

  // --- package and signature (plugin_package*.cpp) -------------------------

  // Checks "signature" against the trusted key that "signature_key" selects.
  bool verify_sig() const;
  // Reads and verifies a package; appends one CR LF ended line to
  // error_text for each refusal. Empty handle when refused or unreadable.
  static vopa::refc_obj<plugin_def> prepare_plugin_load(const std::string& source, bool from_file,
                                                        const std::string& expected_signature,
                                                        std::string& error_text);
  // prepare_plugin_load, then extract_plugin and, when still asked for,
  // save_plugin. The expected signature is the session entry's for a
  // package in memory.
  static vopa::refc_obj<plugin_def> prepare_plugin(const std::string& source, bool from_file,
                                                   const values_map& session_values,
                                                   std::string& error_text, bool save);
  // The installer step: unpacks every "*.plugin" of source_folder into
  // destination_folder (source when empty) and records them in
  // "plugins.map" there.
  static void extract_plugins(const std::string& source_folder,
                              const std::string& destination_folder);

  // --- fields ----------------------------------------------------------------

  Plg_Avail status = avail_none;
  // Set by the loading pass while a preparation task for it is queued or
  // running.
  bool preparing = false;
  // Package bytes received so far by a download.
  vopa::netbuf download_buffer;
  // Last error text reported for the download.
  std::string error_text;
  // 0 none, 1 complete, -1 cancelled, -2 failed.
  std::int32_t download_result = 0;
  // The download began with bytes kept from an attempt that broke off.
  bool download_resumed = false;
  // The whole package as read: header, NUL, payload ("" from a list entry).
  std::string content;
  values_map values;
  // The package bytes after the header's NUL.
  std::string payload;

  // --- process-wide state ------------------------------------------------------

  // Guards the process's unpacked plug-ins (plugin_extracted); made by
  // startup and never destroyed, null before.
  static vopa::rec_mutex* g_plugins_mtx;
  // Only the plug-ins installed with the program are used (the installed
  // program); false for the instant copy.
  static bool g_use_installed_plugins_only;

  // Starts the plug-in host once per process, before any session exists:
  // the root of the state tree, the init object handed to every plug-in
  // library, the host's counters and the settings store, then the built-in
  // components' info. api is the host runtime table (a vopa_api_t) that
  // plug-ins bind to. A second call is refused.
  //
  // Defined by the host (plugin_host/plugin_host_startup.cpp):
  // the start-up belongs to the plug-in host, which stands above the
  // definitions.
  static void startup(void* api, bool installed_only);
};

}  // namespace qor_tesna
