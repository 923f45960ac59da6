#include "tools/relay/rq_stream.h"

#include <utility>

#include "tools/relay/rq_frame.h"

namespace standin {
namespace {

// After this many payload bytes sent without one, the relay asks the client
// for an acknowledgement, so what it keeps for resending stays bounded even
// when the client sends nothing its acknowledgements could ride on.
constexpr std::uint64_t request_after_bytes = 65536;

}  // namespace

// The inner handler's stream. It holds the RQ stream weakly: the stream
// holds the handler, which keeps this.
class rq_stream::inner_link final : public tunnel_stream {
 public:
  explicit inner_link(std::weak_ptr<rq_stream> stream) : m_stream(std::move(stream)) {}

  void send(std::string bytes) override {
    if (const std::shared_ptr<rq_stream> stream = m_stream.lock()) stream->send_packet(bytes);
  }
  void send_unframed(std::string bytes) override { send(std::move(bytes)); }
  void close() override {
    if (const std::shared_ptr<rq_stream> stream = m_stream.lock()) stream->inner_closed();
  }
  std::string endpoint() const override { return "rq"; }

 private:
  const std::weak_ptr<rq_stream> m_stream;
};

rq_stream::rq_stream(int number, int connection, std::string key, std::function<void()> changed)
    : m_number(number),
      m_connection(connection),
      m_key(std::move(key)),
      m_changed(std::move(changed)) {}

rq_stream::~rq_stream() = default;

void rq_stream::start(std::shared_ptr<stream_handler> inner) {
  std::lock_guard<std::mutex> calls(m_calls);
  m_link = std::make_shared<inner_link>(weak_from_this());
  m_inner = std::move(inner);
  m_inner->opened(m_link);
}

std::optional<std::uint64_t> rq_stream::attach(
    const std::shared_ptr<tunnel_stream>& connection, std::uint64_t client_state,
    const std::function<std::string(std::uint64_t)>& answer, std::size_t& resent) {
  std::shared_ptr<tunnel_stream> replaced;
  std::uint64_t attachment = 0;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended || m_closing || client_state < m_acked || client_state > m_last)
      return std::nullopt;
    while (m_acked < client_state) {
      m_unacknowledged.pop_front();
      ++m_acked;
    }
    replaced = std::exchange(m_attached, connection);
    attachment = ++m_attachment;
    m_waiting_since.reset();
    m_acknowledged_to_client = m_received;
    m_bytes_since_request = 0;
    // All under the lock, so that no packet the inner handler makes
    // meanwhile goes out before the answer or among the resent ones.
    connection->send(answer(m_received));
    for (const std::string& packet : m_unacknowledged) connection->send(packet);
    resent = m_unacknowledged.size();
  }
  if (replaced) replaced->close();
  return attachment;
}

rq_stream::delivery rq_stream::deliver(std::uint64_t attachment, std::string_view payload,
                                       std::uint64_t cut_after) {
  // The inner lock is held from the count to the delivery, so packets that
  // a newer connection delivers cannot overtake this one.
  std::lock_guard<std::mutex> calls(m_calls);
  bool cut = false;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended || attachment != m_attachment || !m_attached) return delivery::ignored;
    ++m_received;
    cut = cut_after != 0 && m_received == cut_after;
  }
  if (m_inner && !payload.empty()) m_inner->received(*m_link, payload);
  return cut ? delivery::cut : delivery::taken;
}

void rq_stream::acknowledge(std::uint64_t attachment) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_ended || attachment != m_attachment || !m_attached) return;
  if (m_received == m_acknowledged_to_client) return;
  m_acknowledged_to_client = m_received;
  m_attached->send(encode_rq_ack(m_received));
}

bool rq_stream::acknowledged(std::uint64_t attachment, std::uint64_t count) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (attachment != m_attachment) return true;  // a replaced connection's word counts no more
  if (count > m_last || count < m_acked) return false;
  while (m_acked < count) {
    m_unacknowledged.pop_front();
    ++m_acked;
  }
  return true;
}

bool rq_stream::detach(std::uint64_t attachment) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (attachment != m_attachment || !m_attached) return false;
    m_attached.reset();
    m_waiting_since = clock::now();
  }
  if (m_changed) m_changed();
  return true;
}

std::optional<rq_stream::clock::time_point> rq_stream::waiting_since() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_waiting_since;
}

bool rq_stream::closing() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_closing;
}

std::uint64_t rq_stream::received() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_received;
}

void rq_stream::send_packet(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_ended || m_closing || bytes.empty()) return;
  do {
    const std::string_view piece = bytes.substr(0, rq_frame::max_data);
    bytes.remove_prefix(piece.size());
    m_unacknowledged.push_back(encode_rq_data(piece));
    ++m_last;
    if (!m_attached) continue;
    m_attached->send(m_unacknowledged.back());
    m_bytes_since_request += piece.size();
    if (m_bytes_since_request > request_after_bytes) {
      m_bytes_since_request = 0;
      m_attached->send(encode_rq_ack_request());
    }
  } while (!bytes.empty());
}

void rq_stream::inner_closed() {
  bool waiting = false;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended || m_closing) return;
    m_closing = true;
    // Its connection goes once what it holds is out; the stream ends then.
    if (m_attached)
      m_attached->close();
    else
      waiting = true;
  }
  if (waiting && m_changed) m_changed();
}

void rq_stream::end() {
  std::lock_guard<std::mutex> calls(m_calls);
  std::shared_ptr<tunnel_stream> attached;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended) return;
    m_ended = true;
    attached = std::exchange(m_attached, nullptr);
    m_unacknowledged.clear();
  }
  if (attached) attached->close();
  if (m_inner) m_inner->closed();
  m_inner.reset();
}

}  // namespace standin
