#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/relay/rq_frame.h"
#include "tools/relay/rq_streams.h"
#include "tools/relay/stream_handler.h"

namespace standin {

// One connection that carries an RQ stream (rq_streams.h): the handshake,
// then the frames, on the thread that serves the connection.
class rq_streams::connection final : public stream_handler {
 public:
  connection(rq_streams& streams, int number, std::string address);

  void opened(const std::shared_ptr<tunnel_stream>& stream) override { m_tunnel = stream; }
  void received(tunnel_stream& stream, std::string_view bytes) override;
  void closed() override;
  // Until the handshake's head is complete (or refused).
  bool head_pending() const override { return !m_stream && !m_done; }

 private:
  void take_head(tunnel_stream& stream);
  void take_frames(tunnel_stream& stream, std::string_view bytes);
  void refuse(tunnel_stream& stream, int status);
  void error(const std::string& message);

  rq_streams& m_streams;
  const int m_number;
  const std::string m_address;
  std::shared_ptr<tunnel_stream> m_tunnel;
  std::string m_head;
  bool m_done = false;  // refused, failed or cut: nothing more is read
  std::shared_ptr<rq_stream> m_stream;
  std::uint64_t m_attachment = 0;
  rq_frame_reader m_frames;
};

// The relay's refusal of an RQ handshake: the status line, "Content-Length:
// 0" and the empty line.
std::string rq_refusal(int status);

}  // namespace standin
