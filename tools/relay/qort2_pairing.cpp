/*
 * Two channels are joined so that what one receives is sent on the other. Until a channel is
 * paired its bytes are buffered, up to a limit, and pairing flushes both buffers across. When one
 * end goes, its partner is closed too. The services only forward their channel's events under a
 * key of connection and channel number; the state lives in one map behind one mutex. Partner links
 * are always set and cleared on both sides together, and the lookups rely on that.
 */
#include "tools/relay/qort2_pairing.h"

namespace standin {

class qort2_pairing::service final : public mux_service {
 public:
  service(qort2_pairing& pairing, mux_service_context context)
      : m_pairing(pairing), m_context(std::move(context)) {}
  ~service() override {
    // A service whose channel was never opened has no key and nothing to remove.
    if (m_self) m_pairing.closed(*m_self);
  }

  void opened(const std::shared_ptr<mux_channel>& channel) override {
    m_self = end{m_context.connection, channel->number()};
    m_pairing.opened(*m_self, channel);
  }
  void received(mux_channel& channel, std::string_view bytes) override {
    m_pairing.received(*m_self, channel, bytes);
  }

 private:
  qort2_pairing& m_pairing;
  const mux_service_context m_context;
  std::optional<end> m_self;
};

void qort2_pairing::add_to(mux_service_table& services) {
  services["QORT2"] = [this](const mux_service_context& context) {
    return std::make_unique<service>(*this, context);
  };
}

void qort2_pairing::opened(end self, const std::shared_ptr<mux_channel>& channel) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_channels[self] = channel_state{channel, "", std::nullopt};
}

void qort2_pairing::received(end self, mux_channel& channel, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // The entry exists from opened until closed, so at() finds it for any bytes received in between.
  channel_state& state = m_channels.at(self);
  if (state.partner) {
    if (const std::shared_ptr<mux_channel> partner = m_channels.at(*state.partner).channel.lock())
      partner->send(bytes);
    return;
  }
  // Checked before appending, so the buffer never exceeds the limit, though it may reach it
  // exactly.
  if (state.buffered.size() + bytes.size() > max_buffered) {
    state.buffered.clear();
    channel.fail("more than 1 MiB before pairing");
    return;
  }
  state.buffered.append(bytes);
}

void qort2_pairing::closed(end self) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_channels.find(self);
  if (found == m_channels.end()) return;
  if (found->second.partner) {
    channel_state& partner = m_channels.at(*found->second.partner);
    // The link is cleared before this entry is erased. Otherwise the partner's own closing would
    // look up a missing entry, and at() would throw.
    partner.partner.reset();
    if (const std::shared_ptr<mux_channel> channel = partner.channel.lock()) channel->close();
  }
  m_channels.erase(found);
}

bool qort2_pairing::pair(end a, end b) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto first = m_channels.find(a);
  const auto second = m_channels.find(b);
  // Refuses an end paired with itself, an unknown end or one already taken, before anything is
  // changed. The order matters: the iterators are dereferenced only once both are known to be
  // valid.
  if (a == b || first == m_channels.end() || second == m_channels.end() ||
      first->second.partner || second->second.partner)
    return false;
  first->second.partner = b;
  second->second.partner = a;
  // Runs once in each direction. The lock is still held, so bytes that arrive meanwhile cannot
  // overtake the buffered ones: if one end sent "ab" early and "c" now, the other gets "ab" first.
  for (const auto& [from, to] : {std::pair{first, second}, std::pair{second, first}}) {
    if (const std::shared_ptr<mux_channel> channel = to->second.channel.lock())
      if (!from->second.buffered.empty()) channel->send(from->second.buffered);
    from->second.buffered.clear();
  }
  return true;
}

}  // namespace standin
