/*
 * Serves one file from a folder to mux clients as a run of tagged messages. The factory placed in
 * the service table makes a service object for each context it is given, with its own copies of
 * the folder and the faults. A download request is decoded, the file is read afresh and its
 * sequence string is compared with the client's; then one error, or the start, data and done
 * messages, go out within the same call. Once a channel has been failed, its object ignores
 * further input.
 */
#include "tools/relay/translations_service.h"

#include <optional>

#include "base/exception.h"
#include "packet/packet.h"
#include "tools/relay/folder_files.h"
#include "tools/relay/translations_seq.h"

namespace standin {
namespace {

constexpr std::size_t piece_bytes = 16 * 1024;

// Pushes the id and then the command behind the fields, so a receiver popping from the end learns
// the command first and then knows which fields to expect.
std::string tagged(const std::string& fields, const std::string& command, unsigned long long id) {
  std::string message = fields;
  vopa::vopa_packet<unsigned long long>::push(message, id);
  vopa::vopa_packet<std::string>::push(message, command);
  return message;
}

template <class T>
std::string field(const T& value) {
  std::string bytes;
  vopa::vopa_packet<T>::push(bytes, value);
  return bytes;
}

class translations_service final : public mux_service {
 public:
  translations_service(std::string folder, mux_event_sink events, upgrade_faults faults)
      : m_folder(std::move(folder)), m_events(std::move(events)), m_faults(std::move(faults)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    std::string message(bytes);
    // Each of the five pops below overwrites requested_seq, so the last one, the client's seq, is
    // what stays.
    std::string command, requested_seq;
    unsigned long long id = 0;
    try {
      vopa::vopa_packet<std::string>::pop(message, command);
      if (command != "download") return;
      vopa::vopa_packet<unsigned long long>::pop(message, id);
      // module, program, plugin and tver, then the client's seq
      for (int at = 0; at < 5; ++at) vopa::vopa_packet<std::string>::pop(message, requested_seq);
    } catch (const vopa::exception& e) {
      m_ended = true;
      channel.fail(e.description());
      return;
    }
    if (m_faults.translations_silent) return;
    if (!m_faults.translations_channel_error.empty()) {
      m_ended = true;
      channel.fail(m_faults.translations_channel_error);
      return;
    }
    std::string packet, seq;
    if (!read_translations(m_folder, packet, seq)) return refuse(channel, id, "no translations");
    if (seq == requested_seq) return refuse(channel, id, "translations are current");
    event({{"size", std::to_string(packet.size())}});
    // The sum is signed so that a negative error can lower it: 1000 bytes with an error of -10 are
    // announced as 990. The bytes sent stay the same.
    const unsigned long long announced =
        static_cast<unsigned long long>(static_cast<long long>(packet.size()) + m_faults.translations_size_error);
    channel.send(tagged(field<unsigned long long>(announced), "start", id));
    // substr shortens the last piece: 40000 bytes go out as 16384, 16384 and 7232.
    for (std::size_t at = 0; at < packet.size(); at += piece_bytes)
      channel.send(tagged(field<std::string>(packet.substr(at, piece_bytes)), "data", id));
    channel.send(tagged("", "done", id));
  }

 private:
  // Leaves m_ended alone, so the client may ask again on the same channel.
  void refuse(mux_channel& channel, unsigned long long id, const std::string& text) {
    event({{"result", text}});
    channel.send(tagged(field<std::string>(text), "error", id));
  }
  void event(std::vector<std::pair<std::string, std::string>> fields) {
    if (m_events) m_events("translations-download", std::move(fields));
  }

  const std::string m_folder;
  const mux_event_sink m_events;
  const upgrade_faults m_faults;
  bool m_ended = false;
};

}  // namespace

// Both outputs are assigned only on success. The sequence is read from a copy, which leaves the
// bytes whole for the move into packet.
bool read_translations(const std::string& folder, std::string& packet, std::string& seq) {
  std::optional<std::string> bytes = read_servable_file(folder, "translations");
  if (!bytes) return false;
  try {
    seq = translations_seq(*bytes);
  } catch (const vopa::exception&) {
    return false;
  }
  packet = std::move(*bytes);
  return true;
}

void add_translations_service(mux_service_table& services, const std::string& folder,
                              const upgrade_faults& faults) {
  services["TRANSLATIONS"] = [folder, faults](const mux_service_context& context) {
    return std::make_unique<translations_service>(folder, context.events, faults);
  };
}

}  // namespace standin
