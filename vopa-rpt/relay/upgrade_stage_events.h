#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "relay/upgrade_client.h"

namespace vopa {

// What the handlers of an update run's replies tell the run: its reports,
// its end, and the step that comes next. The run calls the handlers on the
// transport's delivering thread with the big lock held, and they call these
// back on it.
class upgrade_stage_events {
 public:
  virtual ~upgrade_stage_events() = default;
  virtual void status(i_upgrade_client::upgrade_status status, const std::string& arg) = 0;
  virtual void progress(i_upgrade_client::upgrade_group group, unsigned long long total,
                        unsigned long long done) = 0;
  // The run ends for reason.
  virtual void stop(const std::string& reason) = 0;
  // No program comes (none is offered, or its download failed or was
  // cancelled): the translations stage starts.
  virtual void no_program() = 0;
  // The program's download is complete; its bytes are the handler's.
  virtual void program_downloaded() = 0;
  // A translations packet to check, empty when none came.
  virtual void translations_packet(const netbuf& packet) = 0;
};

}  // namespace vopa
