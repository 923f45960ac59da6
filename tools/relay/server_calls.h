#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "tools/relay/mux_service.h"

namespace standin {

// The relay's own calls to its clients on "QORRPC": the server commands. A
// call is a line RPC message as the client's calls are (its number in
// decimal, a line feed, the payload) in the length-line framing; the relay
// numbers its calls from 1 and waits for no answer (the "result" the client
// sends back is ignored like every other). The "QORRPC" service registers
// each channel it opens here; a connection's latest one is used. Any thread
// may use it.
class server_calls {
 public:
  // The channel opened for the connection's "QORRPC" service.
  void opened(int connection, const std::shared_ptr<mux_channel>& channel);
  // Sends the call to the connection's client; false when it has no
  // "QORRPC" channel open.
  bool call(int connection, std::string_view payload);

 private:
  std::mutex m_mutex;
  std::map<int, std::weak_ptr<mux_channel>> m_channels;
  unsigned long long m_calls = 0;
};

}  // namespace standin
