#pragma once

#include <map>
#include <string>

#include "netbuf/netbuf.h"
#include "rpt/rpt_layer.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/sr_downloader_sink.h"

namespace vopa {

// Fetches files from the relay by download ticket (download_messages.h).
// Several downloads may run at once; per pending ticket the downloader keeps
// the bytes still expected and holds the server to them: more bytes, or a
// "complete" before all have come, fail the download with "Incorrect file
// size".
//
// A "pkt" carries no offset, so bytes of a cancelled stream that are still
// on their way cannot be told from those of a new request for the same
// ticket. download() therefore sends "cancel" before every request, and the
// relay ends a cancelled stream before it answers the next request for the
// ticket; a "pkt" for a ticket that is not pending is dropped with one more
// "cancel". A sink must not request a ticket again while it is still
// pending: the bytes of the old stream would count for the new one.
//
// Held through vopa::object<SRDownloader>; the service was opened with this
// object as its sink. All sink calls run under the big lock.
class SRDownloader : public rptLayer<SRDownloaderSink> {
 public:
  SRDownloader();
  ~SRDownloader() override;

  // Called once, before the downloader is handed out.
  void init(object<SRDownloaderSink> sink, object<rptTransport> transport);

  // Requests the file from `offset` to its end, `size` bytes in all. A
  // download pending under the ticket is reported cancelled first. Throws
  // the function exception "download" when size is below offset, sending
  // nothing, and the transport's exception when sending fails.
  void download(const std::string& ticket, unsigned long long size, unsigned long long offset);
  // Ends a download: reports it cancelled when it is pending, and sends
  // "cancel" in any case. The transport's exception reaches the caller.
  void cancel(const std::string& ticket);

  // rptTransportSink. A malformed reply, and an exception from the sink,
  // reach the caller (the named services, which drop the connection).
  void received(const netbuf& message) override;
  // Fails every pending download with "Connection broken", in ticket order.
  void broken() override;
  void queue_empty() override;

 private:
  void received_pkt(const std::string& ticket, const netbuf& data);
  void send(const netbuf& message);

  // The bytes still expected per pending ticket; under the big lock.
  std::map<std::string, unsigned long long> m_remaining;
};

}  // namespace vopa
