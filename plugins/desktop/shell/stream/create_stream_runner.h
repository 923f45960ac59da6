#pragma once

#include <functional>

#include "context/sink.h"
#include "context/socket_session.h"
#include "encoder/encoder_ifc.h"
#include "runtime/refc_obj.h"
#include "transport/transport_i.h"

namespace desktop {

// Makes the encoder of a new stream over the runner as its transport.
using encoder_maker =
    std::function<vopa::refc_obj<jorm::encoder_ifc>(vopa::refc_obj<jorm::encoder_ifc::transport>)>;

// The sharing side of one new stream, over the encoder of the proxy process
// (start_proxy_streamer). The caller sends its settings words through
// ioctl, then calls start.
vopa::refc_obj<sink> create_stream_runner(vopa::refc_obj<socket_session> context,
                                          vopa::refc_obj<jorm::transport_i> transport);
// As above over the encoder that make_encoder gives.
vopa::refc_obj<sink> create_stream_runner(vopa::refc_obj<socket_session> context,
                                          vopa::refc_obj<jorm::transport_i> transport,
                                          const encoder_maker& make_encoder);

}  // namespace desktop
