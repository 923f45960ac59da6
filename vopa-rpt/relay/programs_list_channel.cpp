/*
 * Builds the requests of the program query service and decodes its replies, keeping no state
 * between calls. Fields are read from the end of a packet, so the builders push them in reverse of
 * reading order, with the command last. received pops the command first and lets it decide which
 * field to pop next.
 */
#include "relay/programs_list_channel.h"

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa {

std::string programsList::proto() { return "PROGRAMS_LIST"; }

netbuf programsList::start_boot(const std::string& connect,
                                const std::map<std::string, std::string>& query,
                                long long programs_channel, const std::string* resume_text,
                                const unsigned long long* resume_number) {
  netbuf message;
  vopa_packet<std::string>::push(message, connect);
  // The two resume values count only as a pair: if just one pointer is given, it is ignored and
  // the placeholders go out. Either way two fields lie below the channel number, so the packet has
  // the same number of fields.
  if (resume_text && resume_number) {
    vopa_packet<unsigned long long>::push(message, *resume_number);
    vopa_packet<std::string>::push(message, *resume_text);
  } else {
    vopa_packet<int>::push(message, 0);
    vopa_packet<std::string>::push(message, std::string());
  }
  vopa_packet<long long>::push(message, programs_channel);
  vopa_packet<std::map<std::string, std::string>>::push(message, query);
  vopa_packet<std::string>::push(message, "start-boot");
  return message;
}

void programsList::start_boot_query(std::map<std::string, std::string>& query,
                                    const std::string& language, const std::string& country) {
  // Assignment replaces a value the caller's query already holds under this key.
  if (!language.empty()) query["__Qor Network Start__web_language"] = language;
  if (!country.empty()) query["__Qor Network Start__web_country"] = country;
}

netbuf programsList::get_translations(std::string module, std::string program, std::string plugin,
                                      std::string tver, std::string seq) {
  // Pushed in reverse of the parameters: after the command, the reader pops module, program,
  // plugin, tver and seq.
  netbuf message;
  vopa_packet<std::string>::push(message, seq);
  vopa_packet<std::string>::push(message, tver);
  vopa_packet<std::string>::push(message, plugin);
  vopa_packet<std::string>::push(message, program);
  vopa_packet<std::string>::push(message, module);
  vopa_packet<std::string>::push(message, "get-translations");
  return message;
}

void programsList::received(netbuf& packet, programsListSink* sink) {
  if (!sink) throw exception::function("received");
  std::string command;
  vopa_packet<std::string>::pop(packet, command);
  if (command == "list") {
    std::vector<std::map<std::string, std::string>> entries;
    vopa_packet<std::vector<std::map<std::string, std::string>>>::pop(packet, entries);
    sink->list(entries);
  } else if (command == "boot-none") {
    sink->no_upgrade();
  } else if (command == "translations") {
    // Only the outer field is unwrapped here; decoding the inner packet is left to the sink.
    netbuf translations;
    vopa_packet<netbuf>::pop(packet, translations);
    sink->translations(translations);
  }
}

}  // namespace vopa
