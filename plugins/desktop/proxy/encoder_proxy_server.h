#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "encoder/encoder_ifc.h"
#include "proxy/encoder_proxy_base.h"
#include "runtime/refc_obj.h"

namespace desktop {

// The proxy process's end: the transport of the real encoder, whose output
// and notifications travel to the plug-in, and whose operations arrive from
// the plug-in as tagged messages.
class encoder_proxy_server : public jorm::encoder_ifc::transport, public encoder_proxy_base {
 public:
  // Makes the encoder of the stream over a transport.
  using encoder_factory =
      std::function<vopa::refc_obj<jorm::encoder_ifc>(vopa::refc_obj<jorm::encoder_ifc::transport>)>;

  // Without a factory the real jorm::encoder is made.
  explicit encoder_proxy_server(encoder_factory factory = {});
  ~encoder_proxy_server() override;

  // jorm::encoder_ifc::transport: each goes to the plug-in at once.
  void send(const vopa::netbuf& bytes) override;
  // The encoder has stopped: the plug-in learns it, then the link is given up.
  void close() override;
  void user_active(bool active) override;
  void reserved() override;
  void black_screen_end(std::int64_t value) override;
  void desktop_driver_up(std::uint32_t driver_id) override;

  // vopa::ipc2::receiver: the plug-in's end of the link went away.
  void broken() override;

  // The handler task: makes the encoder, checks in and keeps the link alive
  // once a second while connected; then shuts down (encoder stopped, link and
  // endpoint gone) and calls stop_app, which ends the main loop.
  void handler_task(const std::function<void()>& stop_app);

 protected:
  void handle(int tag, proxy_message& message) override;
  void stop_log_forwarding() override;

 private:
  vopa::refc_obj<jorm::encoder_ifc> encoder() const;

  const encoder_factory m_factory;
  mutable std::mutex m_encoder_mutex;
  vopa::refc_obj<jorm::encoder_ifc> m_encoder;  // empty before the handler made it and after shutdown
  // Raised by close(): the encoder's stop has run its driver's stop, so
  // every key it pressed is released.
  wake_signal m_closed;
};

}  // namespace desktop
