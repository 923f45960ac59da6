/*
 * Collects the blocks of a program transfer into one buffer and passes each step on to the run as
 * a status, progress or end call. A new start empties the buffer and zeroes the count, so nothing
 * from an earlier transfer remains.
 */
#include "relay/program_download.h"

#include "log/fmt_dbg.h"

namespace vopa {

void program_download::start(std::string id, std::string, unsigned long long size, std::string,
                             unsigned long long) {
  m_run.status(i_upgrade_client::downloading, id);
  m_size = size;
  m_bytes.clear();
  m_received = 0;
  m_run.progress(i_upgrade_client::program, size, 0);
}

void program_download::data(std::string, const netbuf& bytes) {
  m_received += static_cast<unsigned long long>(bytes.size());
  // Tested before the append, so an oversized block is not stored; exactly 512 MiB still passes.
  if (m_received > cap) {
    m_run.stop("program too large");
    return;
  }
  m_bytes.append(bytes);
  m_run.progress(i_upgrade_client::program, m_size, m_received);
}

void program_download::error(std::string, std::string text) {
  fmt_dbg("upgrade_impl").fmt_verbose("error downloading program %1%", text);
  m_run.no_program();
}

void program_download::cancelled(std::string) { m_run.no_program(); }

void program_download::done(std::string) { m_run.program_downloaded(); }

}  // namespace vopa
