// What the relay sends the named services over the multiplexer: the input is
// a multiplexer byte stream after the handshake. The services are the
// session's: the control RPC "QORRPC" (channel 2), the "PLUGINS" download
// with one ticket pending (3), the named messages "QORMSG" (4) and one more
// service opened by name (5); frames on channel 0 are the relay's control
// messages (a closed channel or a channel error ends everything), frames on
// other channels are nobody's. A multiplexer without a relay stands in for
// rptMux: it numbers the channels as rptMux does and records what the
// services send.
//
// Delivered whole and in pieces of 1, 2, 3, ... bytes the stream gives the
// same events. The services hear nothing after their end, which comes at
// most once (the RPC sink aside: a call that arrived just before the end
// runs on the handlers after it); at the end of the connection each service
// sink hears broken() exactly once and the multiplexer is disconnected
// once. The service opened by name gets exactly the payloads of its
// channel's frames, each as one call and none past its frame's end, until
// the connection ends.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "mux/mux_control.h"
#include "mux/mux_frame.h"
#include "mux/rpt_mux_channels.h"
#include "mux/rpt_mux_sink.h"
#include "netbuf/netbuf.h"
#include "rpc/rpc_wrapper_sink.h"
#include "rpt/rpt_transport.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_sink.h"
#include "vopa-conn-qortesna/rpt_srmux.h"
#include "vopa-conn-qortesna/sr_downloader.h"
#include "vopa-conn-qortesna/sr_downloader_sink.h"
#include "vopa-rpt/runtime/manual_executor.h"

namespace {

constexpr long long named_channel = 5;
constexpr unsigned long long ticket_size = 40;

// What one run saw, in order of arrival per service.
struct outcome {
  std::vector<std::string> calls;     // QORRPC calls
  std::vector<std::string> messages;  // QORMSG: name, a space, the arguments
  std::vector<std::string> download;  // PLUGINS: the ticket's events
  std::vector<std::string> named;     // the service opened by name
  std::vector<std::pair<long long, std::string>> sent;
  int rpc_broken = 0, msg_broken = 0, named_broken = 0, disconnects = 0;
  bool after_end = false;
  bool operator==(const outcome&) const = default;
};

// rptMux's part the named services use, without a relay.
class relay_less_mux : public vopa::rptMuxChannels {
 public:
  relay_less_mux(outcome& o, vopa::object<vopa::rptMuxSink> sink)
      : m_outcome(o), m_sink(std::move(sink)) {}
  long long open_channel(std::string, bool) override { return ++m_channels; }
  void send(long long channel, const vopa::netbuf& data, bool) override {
    if (!m_sink) throw vopa::exception::function("send");
    m_outcome.sent.emplace_back(channel, data.to_string());
  }
  void disconnect() override {
    vopa::object<vopa::rptMuxSink> sink;
    {
      vopa::big_lock_guard lock;
      sink.swap(m_sink);
    }
    if (!sink) return;
    ++m_outcome.disconnects;
    sink->broken();
  }
  long long last_received() override { return 0; }
  void no_delay() override {}
  void ioctl(const std::string&, std::string&) override {
    throw vopa::exception::function("ioctl");
  }

 private:
  outcome& m_outcome;
  vopa::object<vopa::rptMuxSink> m_sink;
  long long m_channels = 1;
};

// Answers every call at once with its payload.
struct rpc_sink : vopa::rpcWrapperSink {
  explicit rpc_sink(outcome& o) : out(o) {}
  void func(const vopa::netbuf& payload, vopa::object<reply> answer) override {
    out.calls.push_back(payload.to_string());
    answer->send(payload);
  }
  void broken() override { ++out.rpc_broken; }
  void pinged() override {}
  outcome& out;
};

struct msg_sink : vopa::rptMsgSink {
  explicit msg_sink(outcome& o) : out(o) {}
  void broken() override { ++out.msg_broken; }
  void message(vopa::object<vopa::rptMsg>, std::string name, vopa::netbuf& arguments) override {
    if (out.msg_broken > 0) out.after_end = true;
    out.messages.push_back(name + " " + arguments.to_string());
  }
  outcome& out;
};

struct download_sink : vopa::SRDownloaderSink {
  explicit download_sink(outcome& o) : out(o) {}
  void download_packet(std::string ticket, const vopa::netbuf& data) override {
    event(ticket, "data " + data.to_string(), false);
  }
  void download_error(std::string ticket, std::string text) override {
    event(ticket, "error " + text, true);
  }
  void download_cancelled(std::string ticket) override { event(ticket, "cancelled", true); }
  void download_complete(std::string ticket) override { event(ticket, "complete", true); }
  void event(const std::string& ticket, std::string text, bool end) {
    if (ended) out.after_end = true;
    ended = ended || end;
    out.download.push_back(ticket + ": " + text);
  }
  outcome& out;
  bool ended = false;
};

struct named_sink : rptTransportSink {
  explicit named_sink(outcome& o) : out(o) {}
  void received(const vopa::netbuf& data) override {
    if (out.named_broken > 0) out.after_end = true;
    out.named.push_back(data.to_string());
  }
  void broken() override { ++out.named_broken; }
  void queue_empty() override {}
  outcome& out;
};

struct run_result {
  outcome seen;
  // The named service's channel payloads the multiplexer delivered.
  std::vector<std::string> named_frames;
};

run_result run(const uint8_t* data, size_t size, bool pieces) {
  run_result result;
  outcome& o = result.seen;
  vopa_test::manual_executor handlers;
  vopa::object<vopa::rptSRMux> services(new vopa::rptSRMux({}));
  vopa::object<relay_less_mux> mux(new relay_less_mux(o, services));
  if (!services->start_services(mux, handlers, vopa::object<rpc_sink>(new rpc_sink(o))))
    __builtin_trap();
  vopa::object<vopa::SRDownloader> downloads =
      services->create_downloader(vopa::object<download_sink>(new download_sink(o)));
  downloads->download("t", ticket_size, 0);
  vopa::object<vopa::rptMsg> messages(new vopa::rptMsg(vopa::object<msg_sink>(new msg_sink(o))));
  messages->start(services->get_msg_transport(messages));
  services->get_transport("NAMED", vopa::object<named_sink>(new named_sink(o)), true);
  handlers.execute_tasks();

  // rptMux's receiving: frames taken off the stream, channel 0 decoded, the
  // rest routed; a stream it cannot read ends the connection.
  vopa::netbuf stream;
  bool up = true;
  auto arrive = [&](const uint8_t* p, size_t n) {
    if (!up) return;
    stream.append(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n)));
    try {
      long long channel = 0;
      vopa::netbuf payload;
      while (up && vopa::mux_frame::take(stream, channel, payload)) {
        vopa::big_lock_guard lock;
        if (channel != 0) {
          if (channel == named_channel && o.named_broken == 0)
            result.named_frames.push_back(payload.to_string());
          services->received(channel, payload);
        } else {
          const vopa::mux_control message = vopa::mux_control::decode(payload);
          if (message.type == vopa::mux_control::kind::channel_closed)
            services->channel_closed(message.channel);
          else if (message.type == vopa::mux_control::kind::channel_error)
            services->channel_error(message.channel, message.text);
        }
        handlers.execute_tasks();
        up = o.disconnects == 0;
      }
    } catch (const vopa::exception&) {
      up = false;
      mux->disconnect();
    }
  };
  if (pieces) {
    qor::fuzz::for_each_piece(data, size, arrive);
  } else if (size > 0) {
    arrive(data, size);
  }
  services->disconnect();
  handlers.execute_tasks();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const run_result whole = run(data, size, false);
  if (!(whole.seen == run(data, size, true).seen)) __builtin_trap();
  const outcome& o = whole.seen;
  if (o.after_end) __builtin_trap();
  if (o.rpc_broken != 1 || o.msg_broken != 1 || o.named_broken != 1 || o.disconnects != 1)
    __builtin_trap();
  if (o.named != whole.named_frames) __builtin_trap();
  return 0;
}
