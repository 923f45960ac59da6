#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The receiver of ticketed downloads (sr_downloader.h). Every call runs
// under the big lock. A download ends with exactly one of download_error,
// download_cancelled and download_complete.
class SRDownloaderSink {
 public:
  virtual ~SRDownloaderSink() = default;
  // The next bytes of the file, in order.
  virtual void download_packet(std::string ticket, const netbuf& data) = 0;
  // The download failed; the text is for the user.
  virtual void download_error(std::string ticket, std::string text) = 0;
  virtual void download_cancelled(std::string ticket) = 0;
  // Every expected byte has arrived.
  virtual void download_complete(std::string ticket) = 0;
};

}  // namespace vopa
