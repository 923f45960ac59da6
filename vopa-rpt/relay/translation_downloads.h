#pragma once

#include <map>
#include <string>

#include "netbuf/netbuf.h"
#include "relay/translations_channel.h"
#include "relay/upgrade_stage_events.h"

namespace vopa {

// The translations downloads of an update run, by id: each gathers the
// replies of the translations channel up to the size its start announced,
// and goes to the run's check once it is complete. A reply for an id that
// did not start, more bytes than announced or fewer at its end stop the run;
// a failed download is checked as no translations.
class translation_downloads : public translations {
 public:
  explicit translation_downloads(upgrade_stage_events& run) : m_run(run) {}

  void start(unsigned long long id, unsigned long long size) override;
  void data(unsigned long long id, const netbuf& bytes) override;
  void done(unsigned long long id) override;
  void error(unsigned long long id, const std::string& text) override;

 private:
  struct download {
    netbuf bytes;
    unsigned long long received = 0;
    unsigned long long size = 0;
  };

  upgrade_stage_events& m_run;
  std::map<unsigned long long, download> m_downloads;
};

}  // namespace vopa
