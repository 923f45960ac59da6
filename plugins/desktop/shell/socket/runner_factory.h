#pragma once

#include "context/sink.h"
#include "context/socket_session.h"
#include "runtime/refc_obj.h"
#include "transport/transport_i.h"
#include "transport/transport_rec_i.h"

namespace desktop {

// How a desktop socket makes the runner of one stream, without knowing the
// runners: the library's entry fills it with the real stream and view
// runners, tests with fakes. Either may answer an empty handle when no runner
// could be made; the socket then leaves the stream unstarted.
class runner_factory : public vopa::refc_obj_class {
 public:
  ~runner_factory() override = default;
  // The sharing side's runner of a stream that goes out through transport.
  virtual vopa::refc_obj<sink> create_stream(vopa::refc_obj<socket_session> context,
                                             vopa::refc_obj<jorm::transport_i> transport) = 0;
  // The viewing side's runner of a stream that comes in for transport.
  virtual vopa::refc_obj<sink> create_view(vopa::refc_obj<socket_session> context,
                                           vopa::refc_obj<jorm::transport_rec_i> transport) = 0;
};

}  // namespace desktop
