/*
 * Supplies the process's one runner factory, whose two methods hand the context and the transport
 * on to the functions that build a stream runner or a view runner.
 */
#include "entry/desktop_runners.h"

#include "stream/create_stream_runner.h"
#include "view/view_runner.h"

namespace desktop {

namespace {

class real_runners final : public runner_factory {
 public:
  vopa::refc_obj<sink> create_stream(vopa::refc_obj<socket_session> context,
                                     vopa::refc_obj<jorm::transport_i> transport) override {
    return create_stream_runner(std::move(context), std::move(transport));
  }
  vopa::refc_obj<sink> create_view(vopa::refc_obj<socket_session> context,
                                   vopa::refc_obj<jorm::transport_rec_i> transport) override {
    return create_view_runner(std::move(context), std::move(transport));
  }
};

}  // namespace

// Each caller receives its own counted reference; the one behind the static pointer is never
// released, so the factory outlives them all.
vopa::refc_obj<runner_factory> desktop_runners() {
  static const vopa::refc_obj<runner_factory>* made =
      new vopa::refc_obj<runner_factory>(new real_runners);  // never destroyed: sockets may outlive unloading order
  return *made;
}

}  // namespace desktop
