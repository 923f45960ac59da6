#pragma once

#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"

namespace vopa {

// The receiver of a framed channel (rpt_channel.h). received() gets the raw
// stream of a peer that does not frame; received_channel() one payload of a
// framed peer with its sub-channel number. Both run under the big lock; an
// exception from either stops the channel.
class rptChannelSink : public rptTransportSink {
 public:
  ~rptChannelSink() override = default;
  virtual void received_channel(int sub_channel, const netbuf& payload) = 0;
};

}  // namespace vopa
