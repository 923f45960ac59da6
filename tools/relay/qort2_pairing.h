#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/relay/mux_service.h"

namespace standin {

// The relay's "QORT2" service: session channels that the relay joins in
// pairs on request, passing the bytes of each to the other unchanged (they
// are the peers' own end-to-end stream and are never parsed). Until its
// pairing a channel's bytes are kept, at most max_buffered; more ends the
// channel with "channel-error". When one channel of a pair ends with its
// stream, the other is closed ("channel-closed").
class qort2_pairing {
 public:
  static constexpr std::size_t max_buffered = 1024 * 1024;
  // A channel: the relay's connection number and the channel number.
  using end = std::pair<int, long long>;

  // Registers "QORT2" in the table; the pairing must outlive the relay.
  void add_to(mux_service_table& services);
  // Joins two open, unpaired channels and passes on what each kept; false
  // (and nothing changes) otherwise.
  bool pair(end a, end b);

 private:
  class service;
  struct channel_state {
    std::weak_ptr<mux_channel> channel;
    std::string buffered;
    std::optional<end> partner;
  };

  void opened(end self, const std::shared_ptr<mux_channel>& channel);
  void received(end self, mux_channel& channel, std::string_view bytes);
  void closed(end self);

  std::mutex m_mutex;  // also held while bytes are passed on, which keeps them in order
  std::map<end, channel_state> m_channels;
};

}  // namespace standin
