#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/relay/stream_handler.h"

namespace standin {

// The handler of a tunnelled stream (WebSocket, GET/POST, the payloads of
// an RQ stream) on a relay that serves MUXV2: it waits for the first bytes,
// and hands a stream that begins with "MUXV2 " to a multiplexed session,
// one that begins with "RQ " to an RQ connection when `make_rq` is given,
// every other one to the relay's usual handler (an echo_handler when there
// is none).
class mux_sniffer final : public stream_handler {
 public:
  mux_sniffer(std::function<std::shared_ptr<stream_handler>()> make_mux,
              stream_handler_factory fallback,
              std::function<std::shared_ptr<stream_handler>()> make_rq = {});

  void opened(const std::shared_ptr<tunnel_stream>& stream) override;
  void received(tunnel_stream& stream, std::string_view bytes) override;
  void received_pong(std::string_view payload) override;
  void closed() override;
  // The chosen handler's; pending while the first bytes do not tell yet.
  bool head_pending() const override;

 private:
  const std::function<std::shared_ptr<stream_handler>()> m_make_mux;
  const stream_handler_factory m_fallback;
  const std::function<std::shared_ptr<stream_handler>()> m_make_rq;
  std::shared_ptr<tunnel_stream> m_stream;
  std::shared_ptr<stream_handler> m_chosen;
  std::string m_start;
};

}  // namespace standin
