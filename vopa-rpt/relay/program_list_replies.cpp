/*
 * Turns the program list's replies into calls on the run; no upgrade ends the stage through
 * no_program, like a failed download.
 */
#include "relay/program_list_replies.h"

#include "log/fmt_dbg.h"

namespace vopa {

void program_list_replies::list(const std::vector<std::map<std::string, std::string>>&) {}

void program_list_replies::no_upgrade() {
  fmt_dbg("upgrade_impl").log(0, "no upgrade available");
  m_run.no_program();
}

void program_list_replies::translations(const netbuf& packet) { m_run.translations_packet(packet); }

}  // namespace vopa
