// Bytes from a peer on a framed channel: bit 0 of the first byte starts the
// channel with LEB128 lengths, the rest arrives from below. A frame whose
// payload reads "init" on the control sub-channel switches the lengths, as
// the reliable channel does. The sink hears the frames or raw bytes of the
// stream and at most one broken, which comes with one disconnect below; the
// bytes arriving in pieces give what the whole arriving at once gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-conn-qortesna/channel_frame.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-rpt/relay/memory_transport.h"
#include "vopa-rpt/vopa-conn-qortesna/recording_channel_sink.h"

namespace {

struct outcome {
  std::vector<std::string> frames;
  std::string raw;
  int broken_events = 0;
  int disconnects = 0;

  bool operator==(const outcome&) const = default;
};

template <class Feed>
outcome receive(bool compact, Feed feed) {
  vopa::object<vopa_test::recording_channel_sink> sink(new vopa_test::recording_channel_sink);
  vopa::object<vopa::rptChannel> channel(new vopa::rptChannel(sink));
  channel->vint = compact;
  vopa::rptChannel& switched = *channel;
  sink->on_frame = [&switched](int sub_channel, const vopa::netbuf& payload) {
    if (sub_channel == -2 && payload.to_string() == "init") switched.vint = true;
  };
  vopa::object<vopa_test::memory_transport> lower(new vopa_test::memory_transport);
  lower->set_sink(channel);
  channel->start(lower);

  feed(*lower);
  outcome result;
  for (const std::string& event : sink->events) {
    if (event == "broken")
      ++result.broken_events;
    else if (event.rfind("raw:", 0) == 0)
      result.raw += event.substr(4);
    else
      result.frames.push_back(event);
  }
  result.disconnects = lower->disconnects();
  lower->end();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool compact = (data[0] & 1) != 0;
  ++data;
  --size;

  const outcome whole = receive(compact, [&](vopa_test::memory_transport& lower) {
    lower.deliver(std::string(reinterpret_cast<const char*>(data), size));
  });
  const outcome pieces = receive(compact, [&](vopa_test::memory_transport& lower) {
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
      lower.deliver(std::string(reinterpret_cast<const char*>(piece), length));
    });
  });
  if (!(whole == pieces) || whole.broken_events > 1 || whole.broken_events != whole.disconnects)
    __builtin_trap();
  if (!whole.raw.empty() && (!whole.frames.empty() || whole.raw.compare(0, 4, "RFB ") != 0))
    __builtin_trap();
  for (const std::string& frame : whole.frames)
    if (frame.size() > static_cast<size_t>(vopa::channel_frame::max_size) + 12) __builtin_trap();
  return 0;
}
