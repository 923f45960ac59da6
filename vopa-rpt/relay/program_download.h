#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "relay/programs_channel.h"
#include "relay/upgrade_stage_events.h"

namespace vopa {

// The program's download in an update run: the replies of the programs
// channel gathered into one buffer, with the run's reports of the
// download's progress. A download beyond the cap stops the run.
class program_download : public programsSink {
 public:
  // A program larger than this is not a program of ours.
  static constexpr unsigned long long cap = 512ULL << 20;

  explicit program_download(upgrade_stage_events& run) : m_run(run) {}

  void start(std::string id, std::string text, unsigned long long size, std::string extra_text,
             unsigned long long extra_number) override;
  void data(std::string id, const netbuf& bytes) override;
  void error(std::string id, std::string text) override;
  void cancelled(std::string id) override;
  void done(std::string id) override;

  // The bytes received since the download's start; the run reads the
  // program from them and then clears them.
  netbuf& bytes() { return m_bytes; }
  unsigned long long received() const { return m_received; }

 private:
  upgrade_stage_events& m_run;
  netbuf m_bytes;
  unsigned long long m_size = 0;
  unsigned long long m_received = 0;
};

}  // namespace vopa
