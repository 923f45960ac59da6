// Named messages as the message endpoint receives them from the
// multiplexer: the input is a multiplexer byte stream, each frame on the
// message channel one message for the endpoint (frames on other channels go
// to other services). The receiver fails on a message named "fail", which
// must stop the endpoint. Delivered whole and in pieces of 1, 2, 3, ...
// bytes the stream gives the same messages and end; the receiver hears
// nothing after its broken(), which comes at most once and with exactly one
// disconnect of the service's transport; each message takes no more than
// its frame held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "mux/mux_frame.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_sink.h"
#include "vopa-rpt/relay/memory_transport.h"

namespace {

constexpr long long message_channel = 3;

struct outcome {
  std::vector<std::pair<std::string, std::string>> messages;
  int broken = 0;
  bool message_after_broken = false;
  bool over_frame = false;
  bool stream_failed = false;
  int disconnects = 0;
  bool operator==(const outcome&) const = default;
};

class recording_receiver : public vopa::rptMsgSink {
 public:
  explicit recording_receiver(outcome& o) : m_outcome(o) {}
  void broken() override { ++m_outcome.broken; }
  void message(vopa::object<vopa::rptMsg>, std::string name, vopa::netbuf& arguments) override {
    if (m_outcome.broken > 0) m_outcome.message_after_broken = true;
    if (name.size() + static_cast<std::size_t>(arguments.size()) > frame_size) m_outcome.over_frame = true;
    m_outcome.messages.emplace_back(name, arguments.to_string());
    if (name == "fail") throw vopa::exception("receiver refuses");
  }
  std::size_t frame_size = 0;

 private:
  outcome& m_outcome;
};

outcome run(const uint8_t* data, size_t size, bool pieces) {
  outcome o;
  vopa::object<vopa_test::memory_transport> transport(new vopa_test::memory_transport);
  vopa::object<recording_receiver> receiver(new recording_receiver(o));
  vopa::object<vopa::rptMsg> endpoint(new vopa::rptMsg(receiver));
  transport->set_sink(endpoint);
  endpoint->start(transport);

  vopa::netbuf stream;
  auto arrive = [&](const uint8_t* p, size_t n) {
    if (o.stream_failed) return;
    stream.append(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n)));
    try {
      long long channel = 0;
      vopa::netbuf payload;
      while (vopa::mux_frame::take(stream, channel, payload)) {
        if (channel != message_channel) continue;
        receiver->frame_size = static_cast<std::size_t>(payload.size());
        endpoint->received(payload);
      }
    } catch (const vopa::exception&) {
      // The multiplexer ends the connection, and every service with it.
      o.stream_failed = true;
      endpoint->stop();
    }
  };
  if (pieces) {
    qor::fuzz::for_each_piece(data, size, arrive);
  } else if (size > 0) {
    arrive(data, size);
  }
  endpoint->stop();
  o.disconnects = transport->disconnects();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const outcome whole = run(data, size, false);
  if (!(whole == run(data, size, true))) __builtin_trap();
  if (whole.broken != 1 || whole.disconnects != 1) __builtin_trap();
  if (whole.message_after_broken || whole.over_frame) __builtin_trap();
  return 0;
}
