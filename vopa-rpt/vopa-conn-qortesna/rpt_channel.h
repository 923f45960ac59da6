#pragma once

#include <string_view>

#include "netbuf/netbuf.h"
#include "rpt/rpt_layer.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/channel_frame.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"

namespace vopa {

// Numbered sub-channels over one byte transport, each payload one frame
// (channel_frame.h). A peer whose stream begins with "RFB " does not frame:
// from then on everything it sends goes to the sink's received() unchanged.
// The first four bytes received decide this for the channel's whole life.
//
// The reliable channel above sets `vint` once both ends have agreed on
// LEB128 lengths; frames sent or read from then on use them. Frames already
// sent or read keep the form they had, so a sink that sets it while handling
// one frame gets the rest of the same chunk read the new way.
//
// Held through vopa::object<rptChannel>; whoever creates the transport below
// makes this object its sink. send, start, received and stop meet under the
// big lock; the sink is called with it held, and stop tells the sink
// broken() once, after releasing it.
class rptChannel : public rptLayer<rptChannelSink> {
 public:
  explicit rptChannel(object<rptChannelSink> sink);
  ~rptChannel() override;

  // Attaches the transport below and sends what was sent before, in one
  // write.
  void start(object<rptTransport> transport);

  // Sends one payload on a sub-channel; without a transport (before start,
  // after stop) the frame is kept for the next start. Throws the function
  // exception "send" for a payload too big for one frame, sending nothing.
  void send(int sub_channel, const netbuf& payload);
  // Sends the bytes unframed, or keeps them likewise.
  void send(const netbuf& bytes);
  // Adds the frame of `payload` followed by `tail` on `sub_channel` to
  // `frames`, in the form this channel sends now, so that many frames go
  // to the transport in one send(frames.take()). Throws as send for a
  // payload too big for one frame, adding nothing.
  void append_frame(channel_frame_batch& frames, int sub_channel, const netbuf& payload,
                    std::string_view tail) const;

  // Disconnects the transport below and tells the sink broken() once; a
  // second call does nothing. What arrives afterwards reaches nobody.
  void stop();

  // rptTransportSink, for the transport below. An error in the stream (see
  // channel_frame::take) or an exception from the sink stops the channel.
  void received(const netbuf& data) override;
  void broken() override;
  void queue_empty() override;

  // LEB128 frame lengths in both directions; set under the big lock.
  bool vint = false;

 private:
  enum class mode { undecided, raw, framed };

  // Reads what `m_input` holds; throws on a stream error.
  void read_input(const object<rptChannelSink>& sink);
  void send_or_keep(const netbuf& bytes);

  mode m_mode = mode::undecided;
  netbuf m_input;    // received bytes not yet read
  netbuf m_pending;  // bytes sent while there was no transport
};

}  // namespace vopa
