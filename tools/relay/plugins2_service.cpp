/*
 * Serves file downloads over a multiplexed channel. received() decodes the request, turns the
 * download name into a file name, reads the file whole and sends the part from the offset in
 * pieces, followed by a closing message. The helpers push fields in reverse of the order in which
 * the client pops them, so the command, pushed last, is read first. Between messages only m_ended
 * changes; once a message has failed to decode, later ones are ignored.
 */
#include "tools/relay/plugins2_service.h"

#include <optional>

#include "base/exception.h"
#include "packet/packet.h"
#include "tools/relay/folder_files.h"
#include "tools/relay/plugins_list_service.h"

namespace standin {
namespace {

constexpr std::size_t piece_bytes = 16 * 1024;

std::string tagged(const std::string& command, unsigned long long id) {
  std::string message;
  vopa::vopa_packet<unsigned long long>::push(message, id);
  vopa::vopa_packet<std::string>::push(message, command);
  return message;
}

std::string piece(unsigned long long id, std::string_view data) {
  std::string message;
  vopa::vopa_packet<std::string>::push(message, std::string(data));
  return message + tagged("pkt", id);
}

std::string error(unsigned long long id, const std::string& text) {
  std::string message;
  vopa::vopa_packet<std::string>::push(message, text);
  return message + tagged("error", id);
}

class plugins2_service final : public mux_service {
 public:
  plugins2_service(std::string folder, mux_event_sink events, upgrade_faults faults)
      : m_folder(std::move(folder)), m_events(std::move(events)), m_faults(std::move(faults)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    std::string message(bytes);
    std::string command, uniq;
    unsigned long long id = 0, offset = 0;
    try {
      vopa::vopa_packet<std::string>::pop(message, command);
      // Checked before the other fields are popped, so an unknown command does not end the
      // channel, whatever follows it.
      if (command != "download") return;
      vopa::vopa_packet<unsigned long long>::pop(message, id);
      vopa::vopa_packet<std::string>::pop(message, uniq);
      vopa::vopa_packet<unsigned long long>::pop(message, offset);
    } catch (const vopa::exception& e) {
      m_ended = true;
      channel.fail(e.description());
      return;
    }
    const std::optional<std::string> name = plugin_file_of(uniq);
    const std::optional<std::string> file =
        name ? read_servable_file(m_folder, *name) : std::nullopt;
    if (!file) return refuse(channel, id, "unknown plugin");
    // An offset equal to the size is allowed and leaves nothing of the file to send.
    if (offset > file->size()) return refuse(channel, id, "offset past the end");
    std::string data = file->substr(static_cast<std::size_t>(offset));
    data.append(static_cast<std::size_t>(m_faults.plugins_overrun), 'x');
    event({{"size", std::to_string(data.size())}});
    // 40000 bytes go out as 16384, 16384 and 7232; substr shortens the last piece by itself.
    for (std::size_t at = 0; at < data.size(); at += piece_bytes)
      channel.send(piece(id, std::string_view(data).substr(at, piece_bytes)));
    // The error takes the place of "complete" after all the data, and a second event with "result"
    // follows the one with "size".
    if (m_faults.plugins_error_after_all) return refuse(channel, id, "failed after the end");
    channel.send(tagged("complete", id));
  }

 private:
  void refuse(mux_channel& channel, unsigned long long id, const std::string& text) {
    event({{"result", text}});
    channel.send(error(id, text));
  }
  void event(std::vector<std::pair<std::string, std::string>> fields) {
    if (m_events) m_events("plugins-download", std::move(fields));
  }

  const std::string m_folder;
  const mux_event_sink m_events;
  const upgrade_faults m_faults;
  bool m_ended = false;
};

}  // namespace

void add_plugins2_service(mux_service_table& services, const std::string& folder,
                          const upgrade_faults& faults) {
  // The lambda copies the folder and faults, so it does not depend on the caller's objects; each
  // call makes a service with its own m_ended.
  services["PLUGINS2"] = [folder, faults](const mux_service_context& context) {
    return std::make_unique<plugins2_service>(folder, context.events, faults);
  };
}

}  // namespace standin
