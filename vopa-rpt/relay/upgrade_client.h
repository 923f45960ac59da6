#pragma once

#include <map>
#include <string>

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"

namespace vopa {

// What an update check needs from its caller and what it hands back. The
// run calls these from its own executor and from the transport's
// delivering thread, one at a time; each call holds a reference.
class i_upgrade_client : public refc_obj_class {
 public:
  enum upgrade_status : int {
    starting = 0,
    connecting = 1,
    downloading = 2,  // arg: the transfer's id
    checking_program = 3,
    unpacking_program = 4,
    checking_translations = 5,
    checking_plugins = 6,  // arg empty at the stage's start, then the listed count
    extracting_translations = 7,
    finished = 8,  // once, at the end of every run
  };
  enum upgrade_group : int { program = 0, translations = 1, plugins = 2 };

  virtual void status(upgrade_status status, const std::string& arg) = 0;
  virtual void progress(upgrade_group group, unsigned percent) = 0;
  // The transport handle's connect options; "connect" also goes with the
  // program query.
  virtual std::map<std::string, std::string> connect_options() = 0;
  // Empty: no program is asked for. The key "my_md5" asks for the signed
  // part format, the only one whose program is handed on.
  virtual std::map<std::string, std::string> program_query() = 0;
  // The part cache; empty: no program is asked for.
  virtual std::string cache_folder() = 0;
  // The verified program; false ends the run.
  virtual bool program_data(const netbuf& program) = 0;
  // "module", "program", "plugin", "tver", "seq"; empty: none asked for.
  virtual std::map<std::string, std::string> translations_query() = 0;
  virtual void translations_data(const netbuf& packet) = 0;
  // "module" and "plugin_interface".
  virtual std::map<std::string, std::string> plugins_query() = 0;
  virtual bool plugin_installed(const std::string& file_name) = 0;
  virtual void plugin_data(const std::string& file_name, const netbuf& bytes) = 0;
  virtual std::string language() = 0;
  virtual std::string country() = 0;
};

// Runs one update check against the relay the connect options name:
// program, then translations, then the plug-ins not installed. Reports
// `starting` before it returns; the end is the status `finished`.
void start_upgrade_client(refc_obj<i_upgrade_client, refc_obj_default_destroy> client);

// Milliseconds without any reply after which a run stops "timed out"
// (60000); tests shorten nothing, they drive the relative clock.
extern long long upgrade_inactivity_ms;

}  // namespace vopa
