/*
 * Holds back the first bytes of a stream until they show which protocol it speaks, then makes the
 * matching handler once and passes everything on to it. The bytes gathered meanwhile are replayed
 * to that handler after its opened(), so it sees the stream from the start.
 */
#include "tools/relay/mux_sniffer.h"

#include <utility>

#include "tools/relay/stream_classifier.h"

namespace standin {

mux_sniffer::mux_sniffer(std::function<std::shared_ptr<stream_handler>()> make_mux,
                         stream_handler_factory fallback,
                         std::function<std::shared_ptr<stream_handler>()> make_rq)
    : m_make_mux(std::move(make_mux)), m_fallback(std::move(fallback)), m_make_rq(std::move(make_rq)) {}

void mux_sniffer::opened(const std::shared_ptr<tunnel_stream>& stream) { m_stream = stream; }

void mux_sniffer::received(tunnel_stream& stream, std::string_view bytes) {
  if (m_chosen) {
    m_chosen->received(stream, bytes);
    return;
  }
  m_start.append(bytes);
  const stream_kind kind = classify_stream(m_start, false);
  if (kind == stream_kind::undecided) return;
  if (kind == stream_kind::mux)
    m_chosen = m_make_mux();
  else if (kind == stream_kind::rq && m_make_rq)
    m_chosen = m_make_rq();
  else
    m_chosen = m_fallback ? m_fallback() : std::make_shared<echo_handler>();
  m_chosen->opened(m_stream);
  // The whole gathered prefix is handed over, not just the latest bytes: if "MU" left the kind
  // undecided and "XV2 " settles it, the handler gets "MUXV2 " in one call.
  m_chosen->received(stream, std::exchange(m_start, {}));
}

void mux_sniffer::received_pong(std::string_view payload) {
  if (m_chosen) m_chosen->received_pong(payload);
}

bool mux_sniffer::head_pending() const { return !m_chosen || m_chosen->head_pending(); }

void mux_sniffer::closed() {
  if (m_chosen) m_chosen->closed();
  m_stream.reset();
}

}  // namespace standin
