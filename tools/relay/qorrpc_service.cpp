#include "tools/relay/qorrpc_service.h"

#include <string>

#include "base/exception.h"
#include "packet/packet.h"
#include "tools/relay/length_line_reader.h"

namespace standin {
namespace {

// Status words of a reply, and the error code for a call not served here.
constexpr long status_error = 1;
constexpr long status_value = 3;
constexpr long error_code = 2;
constexpr long call_must_login = 10;

std::string answer_to(std::string call, std::string* call_text) {
  long number = 0;
  std::string reply;
  try {
    vopa::vopa_packet<long>::pop(call, number);
  } catch (const vopa::exception&) {
    number = -1;
  }
  *call_text = std::to_string(number);
  if (number == call_must_login) {
    vopa::vopa_packet<bool>::push(reply, false);
    vopa::vopa_packet<long>::push(reply, status_value);
    return reply;
  }
  vopa::vopa_packet<std::string>::push(reply, "unsupported call " + *call_text);
  vopa::vopa_packet<long>::push(reply, error_code);
  vopa::vopa_packet<long>::push(reply, status_error);
  return reply;
}

class qorrpc_service final : public mux_service {
 public:
  qorrpc_service(qorrpc_answer answer, mux_event_sink events)
      : m_answer(answer), m_events(std::move(events)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_broken) return;
    m_reader.append(bytes);
    try {
      while (std::optional<std::string> message = m_reader.next()) handle(channel, *message);
    } catch (const vopa::exception& e) {
      m_broken = true;
      channel.fail(e.description());
    }
  }

 private:
  void handle(mux_channel& channel, const std::string& message) {
    const std::size_t feed = message.find('\n');
    const std::string line = message.substr(0, feed);
    const std::string payload = feed == std::string::npos ? "" : message.substr(feed + 1);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) throw vopa::exception::function("qorrpc_service");
    const std::string word = line.substr(start, line.find(' ', start) - start);
    if (word == "result") return;
    std::string call;
    const std::string reply = "result " + word + "\n" + answer_to(payload, &call);
    if (m_events) m_events("rpc", {{"call", call}});
    send(channel, length_line_packet(reply));
  }

  void send(mux_channel& channel, const std::string& packet) {
    switch (m_answer) {
      case qorrpc_answer::plain:
        channel.send(packet);
        return;
      case qorrpc_answer::ok_line:
        channel.send("OK\n" + packet);
        return;
      case qorrpc_answer::split_length: {
        const std::size_t cut = (packet.find('\n') + 1) / 2;
        channel.send(packet.substr(0, cut));
        channel.send(packet.substr(cut));
        return;
      }
      case qorrpc_answer::negative_length:
        channel.send("-1\n");
        return;
      case qorrpc_answer::no_line_feed:
        channel.send(std::string(21, '1'));
        return;
    }
  }

  const qorrpc_answer m_answer;
  const mux_event_sink m_events;
  length_line_reader m_reader;
  bool m_broken = false;
};

}  // namespace

void add_qorrpc_service(mux_service_table& services, qorrpc_answer answer) {
  services["QORRPC"] = [answer](const mux_service_context& context) {
    return std::make_unique<qorrpc_service>(answer, context.events);
  };
}

}  // namespace standin
