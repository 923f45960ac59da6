/*
 * Numbers the relay's calls and sends them on the channel last registered for a connection.
 * Channels are held weakly, so call() returns false once one is gone.
 */
#include "tools/relay/server_calls.h"

#include <string>

#include "tools/relay/length_line_reader.h"

namespace standin {

void server_calls::opened(int connection, const std::shared_ptr<mux_channel>& channel) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_channels[connection] = channel;
}

bool server_calls::call(int connection, std::string_view payload) {
  std::shared_ptr<mux_channel> channel;
  std::string message;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_channels.find(connection);
    if (found != m_channels.end()) channel = found->second.lock();
    if (!channel) return false;
    // Counted after the channel is found, so failed calls use no number; a first
    // "close_connection" becomes "1", a line feed and "close_connection".
    message = std::to_string(++m_calls) + "\n";
  }
  message += payload;
  channel->send(length_line_packet(message));
  return true;
}

}  // namespace standin
