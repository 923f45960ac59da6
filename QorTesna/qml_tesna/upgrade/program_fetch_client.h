#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/tr_callback.h"
#include "netbuf/netbuf.h"
#include "relay/upgrade_client.h"

namespace tesna {

// What the shell's two uses of the update run share: the relay they ask, a
// program asked for in signed parts only, the part cache beside the
// instance folder, the translator's language, and the downloaded program
// kept for the owner, who takes it once the run has let go of the client.
class program_fetch_client : public vopa::i_upgrade_client {
 public:
  using string_map = std::map<std::string, std::string>;

  // The translator outlives the client: it is the process's installed one.
  program_fetch_client(string_map connect_options, const std::string& instance_folder,
                       vopa::tr_callback& translator);

  // Nothing shows the run's stages yet.
  void status(upgrade_status, const std::string&) override {}
  void progress(upgrade_group, unsigned) override {}

  string_map connect_options() override;
  // "my_md5" with an empty value: the run fills in the cached parts and
  // accepts only a program signed with the grid's release key.
  string_map program_query() override;
  std::string cache_folder() override;
  // Keeps the program; false ends the run, nothing else is fetched after a
  // new program.
  bool program_data(const vopa::netbuf& program) override;
  std::string language() override;
  std::string country() override;

  // The downloaded program, handed over once; nothing when none came.
  std::optional<vopa::netbuf> take_program();

 private:
  const string_map m_connect_options;
  const std::string m_cache_folder;
  vopa::tr_callback& m_translator;
  // Written from the run's threads, taken from the owner's.
  std::mutex m_mutex;
  std::optional<vopa::netbuf> m_program;
};

}  // namespace tesna
