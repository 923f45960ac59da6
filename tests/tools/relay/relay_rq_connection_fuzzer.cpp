// What a client sends on an RQ connection to the relay, handshake head and
// frames, arriving in pieces of 1, 2, 3, ... bytes; the first byte picks
// the relay's knobs. No input may crash the relay or make it throw. The
// relay answers with one response head; after a 200 everything it sends is
// well-formed RQ frames, and after any other answer it sends nothing more
// and closes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/rq_frame.h"
#include "tools/relay/rq_streams.h"
#include "tools/relay/stream_handler.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

class recording_stream final : public standin::tunnel_stream {
 public:
  void send(std::string bytes) override {
    if (!closed) sent += bytes;
  }
  void send_unframed(std::string bytes) override { send(std::move(bytes)); }
  void close() override { closed = true; }
  std::string endpoint() const override { return "raw"; }

  std::string sent;
  bool closed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  standin::rq_settings settings;
  settings.knobs.cut_after = data[0] & 0x07;
  settings.knobs.state_too_high = (data[0] & 0x08) != 0;
  settings.knobs.refuse_resume = (data[0] & 0x10) != 0;
  settings.knobs.server = static_cast<standin::rq_server_field>((data[0] >> 5) & 0x03);
  if ((data[0] & 0x80) != 0) settings.knobs.first_answer = 503;
  standin::rq_streams streams(settings, [](int) { return std::make_shared<standin::echo_handler>(); },
                              {});
  auto stream = std::make_shared<recording_stream>();
  {
    const std::shared_ptr<standin::stream_handler> handler = streams.connection_handler(1, "127.0.0.1");
    handler->opened(stream);
    qor::fuzz::for_each_piece(data + 1, size - 1, [&](const uint8_t* piece, std::size_t length) {
      handler->received(*stream, std::string_view(reinterpret_cast<const char*>(piece), length));
    });
    handler->closed();
  }
  streams.stop();

  if (stream->sent.empty()) return 0;
  require(stream->sent.rfind("HTTP/1.0 ", 0) == 0);
  const std::size_t end = stream->sent.find("\r\n\r\n");
  require(end != std::string::npos);
  const std::string rest = stream->sent.substr(end + 4);
  if (stream->sent.rfind("HTTP/1.0 200 ", 0) != 0) {
    require(rest.empty() && stream->closed);
    return 0;
  }
  standin::rq_frame_reader frames;
  frames.append(rest);
  try {
    while (frames.next()) {
    }
  } catch (const vopa::exception&) {
    require(false);
  }
  require(frames.buffered() == 0);
  return 0;
}
