/*
 * Passes frames between a transport and a sink, keeping outgoing bytes while no transport is
 * attached. Incoming chunks gather in m_input until the first four bytes settle the mode; after
 * that they are passed on raw or cut into frames. Errors while receiving and a broken transport
 * both end in stop, which detaches the two neighbours.
 */
#include "vopa-conn-qortesna/rpt_channel.h"

#include <utility>

#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "vopa-conn-qortesna/channel_frame.h"

namespace vopa {

namespace {

// The first bytes of a peer that sends its stream unframed.
constexpr char raw_greeting[] = "RFB ";
constexpr int raw_greeting_size = 4;

}  // namespace

rptChannel::rptChannel(object<rptChannelSink> sink)
    : rptLayer(object<rptTransport>(), std::move(sink)) {}

rptChannel::~rptChannel() = default;

void rptChannel::start(object<rptTransport> transport) {
  big_lock_guard lock;
  set_lower(transport);
  if (m_pending.empty() || !transport) return;
  netbuf bytes;
  // Emptied before the send, so the kept bytes cannot go out a second time on a later start.
  bytes.swap(m_pending);
  transport->send(bytes);
}

void rptChannel::send(int sub_channel, const netbuf& payload) {
  big_lock_guard lock;
  send_or_keep(channel_frame::encode(sub_channel, payload, vint));
}

void rptChannel::send(const netbuf& bytes) {
  big_lock_guard lock;
  send_or_keep(bytes);
}

void rptChannel::append_frame(channel_frame_batch& frames, int sub_channel,
                              const netbuf& payload, std::string_view tail) const {
  big_lock_guard lock;
  frames.add(sub_channel, payload, tail, vint);
}

// Callers hold the big lock, so start cannot attach a transport between the check and the append.
void rptChannel::send_or_keep(const netbuf& bytes) {
  if (object<rptTransport> transport = lower())
    transport->send(bytes);
  else
    m_pending.append(bytes);
}

void rptChannel::stop() {
  object<rptTransport> transport;
  object<rptChannelSink> sink;
  {
    // Both handles are taken out under the lock and used after this guard is gone. A second or
    // concurrent stop finds them empty and so cannot repeat broken().
    big_lock_guard lock;
    transport = take_lower();
    sink = take_sink();
  }
  disconnect_quietly(transport);
  if (!sink) return;
  errlog("vopa::rptChannel::stop").log(0, "calling broken");
  notify_sink("vopa::rptChannel::stop", [&] { sink->broken(); });
}

void rptChannel::received(const netbuf& data) {
  try {
    big_lock_guard lock;
    const object<rptChannelSink> receiver = sink();
    if (!receiver) return;
    if (m_mode == mode::raw) {
      receiver->received(data);
      return;
    }
    m_input.append(data);
    read_input(receiver);
  } catch (...) {
    // The guard lives inside the try block, so it has been released by the time stop runs.
    stop();
  }
}

void rptChannel::read_input(const object<rptChannelSink>& receiver) {
  if (m_mode == mode::undecided) {
    // Fewer than four bytes cannot settle the mode; they stay in m_input for the next chunk.
    if (m_input.size() < raw_greeting_size) return;
    if (netbuf(m_input, 0, raw_greeting_size).compare(raw_greeting, raw_greeting_size) == 0) {
      m_mode = mode::raw;
      netbuf stream;
      // Hands over all bytes gathered so far, the greeting included, so the sink sees the stream
      // from its first byte. Later chunks bypass m_input.
      stream.swap(m_input);
      receiver->received(stream);
      return;
    }
    m_mode = mode::framed;
  }
  channel_frame frame;
  // A chunk may hold several frames or part of one; an incomplete rest stays in m_input. vint is
  // read anew for each frame, so a change made by the sink counts from the next one.
  while (channel_frame::take(m_input, vint, frame)) {
    // The sink may have stopped the channel while handling the last frame.
    const object<rptChannelSink> current = sink();
    if (!current) return;
    current->received_channel(frame.sub_channel, frame.payload);
  }
}

void rptChannel::broken() { stop(); }

void rptChannel::queue_empty() {
  if (const object<rptChannelSink> receiver = sink()) receiver->queue_empty();
}

}  // namespace vopa
