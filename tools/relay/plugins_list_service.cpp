/*
 * Answers a "list" request with the files of a folder and converts between file names and the
 * download names in that list. received() decodes the request, scans the folder afresh, reports an
 * event and sends one reply. plugin_uniq() makes the download names for the list and
 * plugin_file_of() undoes it, so the two must keep the same prefix.
 */
#include "tools/relay/plugins_list_service.h"

#include <map>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/folder_files.h"

namespace standin {
namespace {

constexpr char uniq_prefix[] = "uniq:";

class plugins_list_service final : public mux_service {
 public:
  plugins_list_service(std::string folder, mux_event_sink events, upgrade_faults faults)
      : m_folder(std::move(folder)), m_events(std::move(events)), m_faults(std::move(faults)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    std::string message(bytes);
    std::string command, module, platform;
    try {
      vopa::vopa_packet<std::string>::pop(message, command);
      if (command != "list") return;
      // Read in the client's order: module, platform, interface, flavour,
      // language, country; only the first two matter here.
      vopa::vopa_packet<std::string>::pop(message, module);
      vopa::vopa_packet<std::string>::pop(message, platform);
      // The values are not used, but popping them makes a request that is too short throw and end
      // the channel.
      for (int field = 0; field < 4; ++field) {
        std::string ignored;
        vopa::vopa_packet<std::string>::pop(message, ignored);
      }
    } catch (const vopa::exception& e) {
      m_ended = true;
      channel.fail(e.description());
      return;
    }
    std::vector<std::map<std::string, std::string>> entries;
    for (const folder_file& file : servable_files(m_folder))
      entries.push_back(
          {{"file_name", file.name}, {"size", std::to_string(file.size)}, {"uniq", plugin_uniq(file.name)}});
    // Only the shown name is replaced; "uniq" still carries the file's own name.
    if (!entries.empty() && !m_faults.plugins_first_file_name.empty())
      entries.front()["file_name"] = m_faults.plugins_first_file_name;
    if (m_events)
      m_events("plugins-list", {{"platform", platform}, {"entries", std::to_string(entries.size())}});
    std::string reply;
    // The list goes in first and the command last, since the reader pops from the end.
    vopa::vopa_packet<std::vector<std::map<std::string, std::string>>>::push(reply, entries);
    vopa::vopa_packet<std::string>::push(reply, std::string("list"));
    channel.send(reply);
  }

 private:
  const std::string m_folder;
  const mux_event_sink m_events;
  const upgrade_faults m_faults;
  bool m_ended = false;
};

}  // namespace

std::string plugin_uniq(const std::string& file_name) { return uniq_prefix + file_name; }

std::optional<std::string> plugin_file_of(const std::string& uniq) {
  const std::string prefix = uniq_prefix;
  // A text shorter than the prefix compares unequal, so "uni" gives none; "uniq:a" gives "a", and
  // "uniq:" alone gives an empty file name.
  if (uniq.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return uniq.substr(prefix.size());
}

void add_plugins_list_service(mux_service_table& services, const std::string& folder,
                              const upgrade_faults& faults) {
  services["PLUGINS_LIST"] = [folder, faults](const mux_service_context& context) {
    return std::make_unique<plugins_list_service>(folder, context.events, faults);
  };
}

}  // namespace standin
