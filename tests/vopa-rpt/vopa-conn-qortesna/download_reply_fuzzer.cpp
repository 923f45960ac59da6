// Replies of the download service: the input is a run of messages, each a
// length byte and that many bytes. The decoder either gives a reply that
// holds no more bytes than the message or throws vopa::exception. The same
// replies played to a downloader with two pending tickets never give a sink
// more bytes than each ticket expects, and end each ticket at most once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "support/fuzz/fuzz_runtime.h"
#include "vopa-conn-qortesna/download_messages.h"
#include "vopa-conn-qortesna/sr_downloader.h"
#include "vopa-rpt/relay/memory_transport.h"

namespace {

constexpr unsigned long long expected = 40;

struct checking_sink : vopa::SRDownloaderSink {
  std::map<std::string, unsigned long long> received;
  std::map<std::string, int> ends;

  void download_packet(std::string ticket, const vopa::netbuf& data) override {
    if (ends[ticket] != 0) __builtin_trap();
    received[ticket] += static_cast<unsigned long long>(data.size());
    if (received[ticket] > expected) __builtin_trap();
  }
  void download_error(std::string ticket, std::string) override { end(ticket); }
  void download_cancelled(std::string ticket) override { end(ticket); }
  void download_complete(std::string ticket) override {
    if (received[ticket] != expected) __builtin_trap();
    end(ticket);
  }
  void end(const std::string& ticket) {
    if (++ends[ticket] > 1) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<vopa::netbuf> messages;
  for (size_t at = 0; at < size;) {
    const size_t length = data[at++];
    const size_t taken = length < size - at ? length : size - at;
    messages.push_back(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data + at),
                                                 static_cast<int>(taken)));
    at += taken;
  }

  vopa::object<checking_sink> sink(new checking_sink);
  vopa::object<vopa::SRDownloader> downloader(new vopa::SRDownloader);
  vopa::object<vopa_test::memory_transport> lower(new vopa_test::memory_transport);
  lower->set_sink(downloader);
  downloader->init(sink, lower);
  downloader->download("a", expected, 0);
  downloader->download("t", expected, 0);

  for (const vopa::netbuf& message : messages) {
    try {
      const vopa::downloadMessages::reply reply = vopa::downloadMessages::read(message);
      if (reply.ticket.size() + reply.text.size() + static_cast<size_t>(reply.data.size()) >
          static_cast<size_t>(message.size()))
        __builtin_trap();
    } catch (const vopa::exception&) {
    }
    try {
      downloader->received(message);
    } catch (const vopa::exception&) {
    }
  }
  downloader->broken();
  lower->end();
  return 0;
}
