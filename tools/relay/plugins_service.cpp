#include "tools/relay/plugins_service.h"

#include <optional>

#include "base/exception.h"
#include "packet/packet.h"
#include "tools/relay/folder_files.h"
#include "tools/relay/packet_fields.h"

namespace standin {
namespace {

constexpr std::size_t piece_bytes = 16 * 1024;

std::string piece(const std::string& ticket, std::string_view data) {
  std::string message;
  push(message, std::string(data));
  push(message, ticket);
  push(message, std::string("pkt"));
  return message;
}

std::string complete(const std::string& ticket) {
  std::string message;
  push(message, ticket);
  push(message, std::string("complete"));
  return message;
}

std::string error(const std::string& ticket, const std::string& text) {
  std::string message;
  push(message, text);
  push(message, ticket);
  push(message, std::string("error"));
  return message;
}

class plugins_service final : public mux_service {
 public:
  plugins_service(std::string folder, plugins_answer answer, mux_event_sink events)
      : m_folder(std::move(folder)), m_answer(answer), m_events(std::move(events)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    std::string message(bytes);
    std::string command, ticket;
    unsigned long long offset = 0;
    try {
      vopa::vopa_packet<std::string>::pop(message, command);
      if (command != "download" && command != "cancel") return;
      vopa::vopa_packet<std::string>::pop(message, ticket);
      if (command == "download") vopa::vopa_packet<unsigned long long>::pop(message, offset);
    } catch (const vopa::exception& e) {
      m_ended = true;
      channel.fail(e.description());
      return;
    }
    if (command == "cancel") {
      event("cancel", {});
      if (m_answer == plugins_answer::stale_after_cancel) channel.send(piece(ticket, "stale"));
      return;
    }
    download(channel, ticket, offset);
  }

 private:
  void download(mux_channel& channel, const std::string& ticket, unsigned long long offset) {
    const std::optional<std::string> file = read_servable_file(m_folder, ticket);
    if (!file) {
      event("download", {{"result", "unknown ticket"}});
      channel.send(error(ticket, "unknown ticket"));
      return;
    }
    if (offset > file->size()) {
      event("download", {{"result", "offset past the end"}});
      channel.send(error(ticket, "offset past the end"));
      return;
    }
    std::string data = file->substr(static_cast<std::size_t>(offset));
    if (m_answer == plugins_answer::overrun) data += '+';
    if (m_answer == plugins_answer::short_complete && !data.empty()) data.pop_back();
    event("download", {{"size", std::to_string(data.size())}});
    const bool one_piece = m_answer == plugins_answer::stall || m_answer == plugins_answer::broken;
    for (std::size_t at = 0; at < data.size(); at += piece_bytes) {
      channel.send(piece(ticket, std::string_view(data).substr(at, piece_bytes)));
      if (one_piece) break;
    }
    if (m_answer == plugins_answer::broken) {
      m_ended = true;
      channel.close();
    } else if (m_answer != plugins_answer::stall) {
      channel.send(complete(ticket));
    }
  }

  void event(const std::string& name, std::vector<std::pair<std::string, std::string>> fields) {
    if (m_events) m_events(name, std::move(fields));
  }

  const std::string m_folder;
  const plugins_answer m_answer;
  const mux_event_sink m_events;
  bool m_ended = false;
};

}  // namespace

void add_plugins_service(mux_service_table& services, const std::string& folder,
                         plugins_answer answer) {
  services["PLUGINS"] = [folder, answer](const mux_service_context& context) {
    return std::make_unique<plugins_service>(folder, answer, context.events);
  };
}

}  // namespace standin
