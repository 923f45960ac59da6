#pragma once

#include "encoder/encoder_ifc.h"
#include "runtime/refc_obj.h"

namespace desktop {

// The sharing side's encoder, run in a proxy process of its own: starts the
// launcher "jorm_stream" (from get_proxy_folders().launcher) and returns the
// plug-in's end of the link, an encoder whose every operation travels to
// that process. What the real encoder there writes and notifies reaches
// `transport`; the returned object keeps it until the stream ends, when it
// calls its close().
//
// Never fails visibly: a proxy that cannot start or dies shows up only as
// the transport being closed. Operations made before the proxy checks in are
// queued and delivered in order.
vopa::refc_obj<jorm::encoder_ifc> start_proxy_streamer(
    vopa::refc_obj<jorm::encoder_ifc::transport> transport);

}  // namespace desktop
