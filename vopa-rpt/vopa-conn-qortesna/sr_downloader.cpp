/*
 * Tracks running downloads in one map from ticket to bytes still due, and turns the relay's
 * replies into sink calls. A ticket leaves the map before its final sink call, so a download ends
 * once and a sink that calls back in finds it gone. init() has to come first, because requests
 * leave through the lower transport and results through the sink.
 */
#include "vopa-conn-qortesna/sr_downloader.h"

#include <utility>
#include <vector>

#include "base/exception.h"
#include "runtime/big_lock.h"
#include "vopa-conn-qortesna/download_messages.h"

namespace vopa {

namespace {

constexpr char incorrect_size[] = "Incorrect file size";

}  // namespace

SRDownloader::SRDownloader() = default;

SRDownloader::~SRDownloader() = default;

void SRDownloader::init(object<SRDownloaderSink> sink, object<rptTransport> transport) {
  big_lock_guard lock;
  replace_sink(std::move(sink));
  set_lower(std::move(transport));
}

void SRDownloader::download(const std::string& ticket, unsigned long long size,
                            unsigned long long offset) {
  if (size < offset) throw exception::function("download");
  big_lock_guard lock;
  cancel(ticket);
  send(downloadMessages::download(ticket, offset));
  // Recorded only after send() returns, so a request that throws leaves nothing pending. With size
  // 1000 and offset 400, 600 bytes are due.
  m_remaining[ticket] = size - offset;
}

void SRDownloader::cancel(const std::string& ticket) {
  big_lock_guard lock;
  if (m_remaining.erase(ticket) != 0) sink()->download_cancelled(ticket);
  send(downloadMessages::cancel(ticket));
}

void SRDownloader::received(const netbuf& message) {
  big_lock_guard lock;
  const downloadMessages::reply reply = downloadMessages::read(message);
  switch (reply.what) {
    case downloadMessages::reply::kind::pkt:
      received_pkt(reply.ticket, reply.data);
      break;
    case downloadMessages::reply::kind::error:
      if (m_remaining.erase(reply.ticket) != 0) sink()->download_error(reply.ticket, reply.text);
      break;
    case downloadMessages::reply::kind::complete: {
      const auto pending = m_remaining.find(reply.ticket);
      if (pending == m_remaining.end()) break;
      // Zero is left only when the packets added up to exactly size minus offset.
      const bool whole = pending->second == 0;
      m_remaining.erase(pending);
      if (whole)
        sink()->download_complete(reply.ticket);
      else
        sink()->download_error(reply.ticket, incorrect_size);
      break;
    }
    case downloadMessages::reply::kind::unknown:
      break;
  }
}

void SRDownloader::received_pkt(const std::string& ticket, const netbuf& data) {
  const auto pending = m_remaining.find(ticket);
  if (pending == m_remaining.end()) {
    // The rest of a stream that was cancelled or has failed.
    cancel(ticket);
    return;
  }
  const auto size = static_cast<unsigned long long>(data.size());
  if (size > pending->second) {
    // Erased before cancel(), which would otherwise report download_cancelled ahead of the error
    // below. With 100 bytes due, a packet of 150 fails the download and none of its bytes reach
    // the sink.
    m_remaining.erase(pending);
    cancel(ticket);
    sink()->download_error(ticket, incorrect_size);
    return;
  }
  // Counted before the sink call, since a sink that cancels this ticket there erases the entry
  // this iterator points to.
  pending->second -= size;
  sink()->download_packet(ticket, data);
}

void SRDownloader::broken() {
  std::vector<std::string> tickets;
  big_lock_guard lock;
  // The tickets are copied and the map emptied first, so a sink that calls back into the
  // downloader cannot disturb the loop.
  for (const auto& entry : m_remaining) tickets.push_back(entry.first);
  m_remaining.clear();
  const object<SRDownloaderSink> receiver = sink();
  for (const std::string& ticket : tickets) receiver->download_error(ticket, "Connection broken");
}

void SRDownloader::queue_empty() {}

void SRDownloader::send(const netbuf& message) { lower()->send(message); }

}  // namespace vopa
