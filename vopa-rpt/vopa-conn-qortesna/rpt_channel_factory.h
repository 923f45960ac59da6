#pragma once

#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"

namespace vopa {

// Thrown by a factory when the framed channel could not be started in a way
// that a later attempt may mend; the reliable channel reports it as "broken"
// rather than "connect_failed".
class repeat_connect {};

// Where a reliable channel gets its framed channels. get_channel returns a
// started framed channel whose sink is `sink`; it is called on the reliable
// channel's own thread without the big lock and may block for seconds. Events
// the new channel delivers before get_channel returns are kept for the
// reliable channel, not lost.
class rptChannelFactory {
 public:
  virtual ~rptChannelFactory() = default;
  virtual object<rptChannel> get_channel(object<rptChannelSink> sink) = 0;
};

}  // namespace vopa
