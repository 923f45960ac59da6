#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "vopa-conn-qortesna/sr_downloader_sink.h"

namespace qor_tesna {

// The session's receiver of the relay's ticketed downloads (plug-in
// packages). Until the plug-in download exists no ticket is ever asked for,
// so every event is only logged.
class downloader : public vopa::SRDownloaderSink {
 public:
  void download_packet(std::string ticket, const vopa::netbuf& data) override;
  void download_error(std::string ticket, std::string text) override;
  void download_cancelled(std::string ticket) override;
  void download_complete(std::string ticket) override;
};

}  // namespace qor_tesna
