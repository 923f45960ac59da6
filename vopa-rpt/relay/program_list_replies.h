#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "relay/programs_list_channel.h"
#include "relay/upgrade_stage_events.h"

namespace vopa {

// The update run's handling of the program list's replies: without an
// upgrade the translations stage follows; translations sent along are
// checked as they are. The list itself is not used: the program comes on
// its own channel.
class program_list_replies : public programsListSink {
 public:
  explicit program_list_replies(upgrade_stage_events& run) : m_run(run) {}

  void list(const std::vector<std::map<std::string, std::string>>& entries) override;
  void no_upgrade() override;
  void translations(const netbuf& packet) override;

 private:
  upgrade_stage_events& m_run;
};

}  // namespace vopa
