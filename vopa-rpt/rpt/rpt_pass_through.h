#pragma once

#include <cstdint>
#include <string>

#include "runtime/object.h"
#include "rpt/rpt_layer.h"
#include "rpt/rpt_transport.h"

namespace vopa {

// The base of a relay-stack layer in the middle of the stack: a transport to
// the layer above and the sink of the layer below. It passes on what such a
// layer does not change: the control calls go down unchanged, set_sink
// replaces the receiver above, and the end of the layer below ends this
// layer as disconnect() does. A layer adds what it does to the data and to
// its end: send, disconnect, received, queue_empty.
class rptPassThrough : public rptTransport, public rptLayer<rptTransportSink> {
 public:
  ~rptPassThrough() override = default;

  // rptTransport. Replaces the receiver of this layer's events; an empty
  // handle leaves the events without a receiver.
  void set_sink(object<rptTransportSink> sink) override;
  // Passed down; its failure, and the want of a layer below, are ignored.
  void no_delay() override;
  // Passed down; both throw the function exception "get" without a layer
  // below.
  int64_t last_received() override;
  void ioctl(const std::string& request, std::string& reply) override;

  // rptTransportSink: the layer below has gone, so this layer ends.
  void broken() override;

 protected:
  using rptLayer::rptLayer;
};

}  // namespace vopa
