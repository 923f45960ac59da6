#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

// Receives the program query service's replies, one call per message.
class programsListSink {
 public:
  virtual ~programsListSink() = default;
  virtual void list(const std::vector<std::map<std::string, std::string>>& entries) = 0;
  // There is no newer program.
  virtual void no_upgrade() = 0;
  // A translations packet, as the server sent it (unread).
  virtual void translations(const netbuf& packet) = 0;
};

// The program query service: asks whether a newer program exists (the
// program itself then comes on the caller's program download channel) and
// for translations. Each message is one packet (packet/packet.h) whose
// command string is pushed last.
class programsList {
 public:
  // The relay service the channel is opened under.
  static std::string proto();

  // Asks for a newer program, to be sent on `programs_channel`, the number
  // of the caller's "PROGRAMS" channel. Without both resume values the
  // integer 0 and an empty string stand in their place.
  static netbuf start_boot(const std::string& connect, const std::map<std::string, std::string>& query,
                           long long programs_channel, const std::string* resume_text,
                           const unsigned long long* resume_number);

  // Adds the user interface language and the country to a program query;
  // an empty argument leaves its key out.
  static void start_boot_query(std::map<std::string, std::string>& query, const std::string& language,
                               const std::string& country);

  // Asks for the translations newer than `seq`; answered by "translations".
  static netbuf get_translations(std::string module, std::string program, std::string plugin,
                                 std::string tver, std::string seq);

  // Decodes one server message ("list", "boot-none", "translations") and
  // calls the matching sink operation; other commands are ignored. A
  // malformed packet throws the packet reader's exception; a null sink
  // throws the function exception "received".
  static void received(netbuf& packet, programsListSink* sink);
};

}  // namespace vopa
