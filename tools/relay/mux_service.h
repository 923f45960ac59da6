#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

class connection_control;

// The relay's end of one channel that a client opened on a MUXV2 stream.
// Any thread may use it, for as long as it likes; once the stream has ended
// or the channel was closed, its calls do nothing.
class mux_channel {
 public:
  virtual ~mux_channel() = default;
  // Data for the client, on the channel's path (inside TLS channel 1 when
  // the client opened it with TLS), in as many frames as it needs.
  virtual void send(std::string_view bytes) = 0;
  // Tells the client "channel-closed"; later data from it are dropped.
  virtual void close() = 0;
  // Tells the client "channel-error" with the text; later data from it are
  // dropped.
  virtual void fail(const std::string& text) = 0;
  // Breaks the client's whole connection: a frame on channel 1 that is no
  // TLS record, after which the client's multiplexer gives the connection
  // up at once (no reconnect queue below can resume it). Nothing more goes
  // out on the channel.
  virtual void break_stream() {}
  virtual long long number() const = 0;
  // Bytes the relay holds for the client on the whole stream, queued and not
  // yet written (a write's worth may be on its way besides).
  virtual std::size_t held_bytes() const { return 0; }
  // Calls `then` once held_bytes() is at most `most`, or the stream has
  // ended: at once when it already is, else on the thread that writes.
  // `then` must not wait and must not call back into the relay's services.
  virtual void when_held_at_most(std::size_t most, std::function<void()> then) {
    (void)most;
    then();
  }
};

// What serves one opened channel. The stream's serving thread calls it, one
// call at a time.
class mux_service {
 public:
  virtual ~mux_service() = default;
  // Right after the open; the service may keep the channel.
  virtual void opened(const std::shared_ptr<mux_channel>& channel) { (void)channel; }
  virtual void received(mux_channel& channel, std::string_view bytes) = 0;
  // The stream has ended; nothing is called after it.
  virtual void closed() {}
};

// Reports an event of the stream: its name and fields (never a key).
using mux_event_sink =
    std::function<void(const std::string&, std::vector<std::pair<std::string, std::string>>)>;

// What a service is told about the stream it serves.
struct mux_service_context {
  int connection = 0;  // the relay's number of the connection
  mux_event_sink events;
  // The connection the stream came on; null for streams that span
  // connections (GET/POST, RQ) and for services made outside a relay.
  std::shared_ptr<connection_control> control;
  // The stream's open channel with that number when the client opened it
  // for the service named; null otherwise (and when empty). Lets a service
  // answer on another channel of its stream. Only from inside a call of a
  // service, on the stream's serving thread.
  std::function<std::shared_ptr<mux_channel>(long long number, const std::string& service)>
      channel;
};

// Services by the name a client opens them with; each open makes one.
using mux_service_table =
    std::map<std::string, std::function<std::unique_ptr<mux_service>(const mux_service_context&)>>;

}  // namespace standin
