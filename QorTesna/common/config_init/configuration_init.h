#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "runtime/refc_obj.h"
#include "settings/storage_location.h"

namespace qor_tesna {

// The loader of everything that configures the program before any session:
// the platform facts, the resource file "configuration.ini", the branch
// file, the grids kept in settings storage, and the command line. It writes
// into one configuration tree (at start-up the view "config") and holds no
// other state; the static helpers work on settings storage and their
// arguments only.
//
// Start-up order: read_conf, read_branch, read_cmdline_file (the resource
// argument files), read_cmdline, check_cmdline, grid_read.
class configuration_init {
 public:
  using string_map = std::map<std::string, std::string>;

  // Keeps the tree and fills its "platform_info" (init).
  explicit configuration_init(vopa::refc_obj<configuration_i> tree);

  // ---- start-up configuration ----

  // Fills "platform_info" unless "platform_info.platform" is already set.
  void init();
  // Loads the "QorTesna" section of the resource file into "config" and
  // registers the grid it configures. A missing or unreadable file is
  // taken as an empty one.
  void read_conf(const std::string& path);
  // Adds the "&"-separated pairs of the branch file under "platform_info"
  // and "branch". A missing or unreadable file changes nothing.
  void read_branch(const std::string& path);
  // Publishes the grids of user storage, then those of system storage not
  // already published, under "grids.".
  void grid_read();

  // The connect parameters of a stored grid for one service, starting from
  // the command-line connect options ("app_on.load.connect" of "config").
  // False, params untouched, when the grid is stored nowhere; throws
  // vopa::exception "grid_connect_params" when it is stored without any
  // relay address.
  static bool grid_connect_params(const std::string& grid_name, const std::string& service,
                                  string_map& params);
  // The name of the stored grid that serves this relay address (and port
  // list), user storage first; "" when none does.
  static std::string grid_conf_from_address(const std::string& address, const std::string& ports);
  // Trims "httpt_port" (default "7615,443,80"), derives "http"/"https" from
  // it and copies "connect" to "original".
  static void polish_connect_options(string_map& options);
  // Rebuilds "httpt_port" with "80"/"443" taken from the "http"/"https"
  // flags instead of the list.
  static void unpolish_connect_options_ports(string_map& options);

  void set(const std::string& key, const std::string& text);
  std::string get(const std::string& key);

  // ---- command line ----

  // Reads the whole file; when it holds text, read_cmdline on it. True when
  // the file gave text. Only plain files of bounded size are read.
  bool read_cmdline_file(const std::string& path, bool nested,
                         std::vector<std::string>* out = nullptr);
  // Splits the text into arguments (program-name rule for the first token)
  // and reads them; out, when given, receives the arguments.
  void read_cmdline(const std::string& text, bool nested, std::vector<std::string>* out = nullptr);
  // Collects the arguments into "app_args" (following "--cmd" files unless
  // nested), then applies the "--on-*" and "--open-at-end" options.
  void read_cmdline(const std::vector<std::string>& args, bool nested);
  // Stores one event option string ("page?query", or a bare query for the
  // page "main") under "app_on." + event and marks the page to run.
  void append_options(const std::string& event, const std::string& options);
  // Stores one page's parameters under "app_on." + event + "." + page and
  // sets "app_run." + page to "true".
  void append_options(const std::string& event, const std::string& page, const string_map& params);
  // Maps the session options of "app_args" to "options", "auth" and
  // "app_on.load.connect"; args, when given, is replaced by "app_args".
  void check_cmdline(std::vector<std::string>* args = nullptr);

 private:
  // One storage location's grids; ids and encoded names already published
  // are skipped and the newly published ones added.
  void grid_read_(riro::StorageLocation location, std::set<std::string>& seen_names,
                  std::set<std::string>& seen_ids);

  vopa::refc_obj<configuration_i> m_tree;
};

// Whether args[index] is name; with take_value it also needs a following
// argument and then steps index onto it.
bool get_arg_value(const std::vector<std::string>& args, const std::string& name, std::size_t& index,
                   bool take_value);

}  // namespace qor_tesna
