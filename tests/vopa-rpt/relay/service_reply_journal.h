/*
 * Turns what a protocol reader makes of a server message into text that a test can compare as a
 * whole. `decode` picks the sink for the protocol, builds it around the caller's journal and
 * passes it to that protocol's static `received`, whose calls on the sink come back here as
 * appended lines. The journal is the only state that outlives a call, so decoding several messages
 * into the same one gives their calls in order. Lists of maps go through `entries_text`, which
 * prints them in a fixed order.
 */
#pragma once

// Sinks for the relay service protocols that write each call they get as
// one line, and one function that decodes a server message with the
// protocol's `received`: for the protocol tests and their fuzz targets.

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "relay/crashdump_channel.h"
#include "relay/plugins_channel.h"
#include "relay/plugins_list_channel.h"
#include "relay/programs_channel.h"
#include "relay/programs_list_channel.h"
#include "relay/translations_channel.h"

namespace service_test {

using journal = std::vector<std::string>;
using entry_list = std::vector<std::map<std::string, std::string>>;

// A new value needs a case in both `name_of` and `decode`: neither switch has a default, and
// `name_of` would return "TRANSLATIONS" for it.
enum class protocol { crashdumps, plugins_list, plugins2, programs, programs_list, translations };

inline const char* name_of(protocol p) {
  switch (p) {
    case protocol::crashdumps:
      return "CRASHDUMPS";
    case protocol::plugins_list:
      return "PLUGINS_LIST";
    case protocol::plugins2:
      return "PLUGINS2";
    case protocol::programs:
      return "PROGRAMS";
    case protocol::programs_list:
      return "PROGRAMS_LIST";
    // Leaves the switch for the return below it, so that the function ends in a return whatever
    // value it is given.
    case protocol::translations:
      break;
  }
  return "TRANSLATIONS";
}

// "a=1,b=2|c=3": the maps in order, their entries in key order.
inline std::string entries_text(const entry_list& entries) {
  std::string text;
  for (const auto& entry : entries) {
    // Compares addresses, not contents, so equal maps still get their bar. An empty map keeps its
    // place too: {} followed by {a=1} gives "[|a=1]".
    if (&entry != &entries.front()) text += "|";
    for (const auto& [key, value] : entry) {
      // No comma at the very start or right after a bar, where a new map begins.
      if (text.size() && text.back() != '|') text += ",";
      text += key + "=" + value;
    }
  }
  return "[" + text + "]";
}

struct crashdump_journal final : vopa::crashdumpChannelSink {
  explicit crashdump_journal(journal& lines) : lines(lines) {}
  void crashdump_received(const unsigned long long& id) override {
    lines.push_back("crashdump_received " + std::to_string(id));
  }
  void crashdump_error(const unsigned long long& id) override {
    lines.push_back("crashdump_error " + std::to_string(id));
  }
  void accept_crashdumps(const unsigned long long& number,
                         const std::vector<unsigned long long>& accepted) override {
    std::string ids;
    // Ids 7 and 9 with number 2 end up as "accept_crashdumps 2 [7,9]"; an empty vector gives "[]".
    for (unsigned long long id : accepted) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    lines.push_back("accept_crashdumps " + std::to_string(number) + " [" + ids + "]");
  }
  // A reference to the caller's vector, which must outlive the sink; the other sinks here hold
  // theirs the same way.
  journal& lines;
};

struct plugins_list_journal final : vopa::plugins_list {
  explicit plugins_list_journal(journal& lines) : lines(lines) {}
  void list_received(const entry_list& entries) override {
    lines.push_back("list_received " + entries_text(entries));
  }
  journal& lines;
};

struct plugins_journal final : vopa::plugins {
  explicit plugins_journal(journal& lines) : lines(lines) {}
  void complete(unsigned long long id) override { lines.push_back("complete " + std::to_string(id)); }
  void pkt(unsigned long long id, const vopa::netbuf& bytes) override {
    // The bytes go in raw and may hold spaces, line ends or NULs. To get them back, cut after the
    // space that follows the id instead of splitting the line at spaces.
    lines.push_back("pkt " + std::to_string(id) + " " + bytes.to_string());
  }
  void error(unsigned long long id, const std::string& text) override {
    lines.push_back("error " + std::to_string(id) + " " + text);
  }
  journal& lines;
};

struct programs_journal final : vopa::programsSink {
  explicit programs_journal(journal& lines) : lines(lines) {}
  // Ids are strings in this protocol, so they are written as they come, without a conversion.
  void error(std::string id, std::string text) override { lines.push_back("error " + id + " " + text); }
  void done(std::string id) override { lines.push_back("done " + id); }
  void start(std::string id, std::string text, unsigned long long size, std::string extra_text,
             unsigned long long extra_number) override {
    // The quotes keep an empty text visible: "start 1 program 20000 '' 0".
    lines.push_back("start " + id + " " + text + " " + std::to_string(size) + " '" + extra_text +
                    "' " + std::to_string(extra_number));
  }
  void data(std::string id, const vopa::netbuf& bytes) override {
    lines.push_back("data " + id + " " + bytes.to_string());
  }
  void cancelled(std::string id) override { lines.push_back("cancelled " + id); }
  journal& lines;
};

struct programs_list_journal final : vopa::programsListSink {
  explicit programs_list_journal(journal& lines) : lines(lines) {}
  void list(const entry_list& entries) override { lines.push_back("list " + entries_text(entries)); }
  void no_upgrade() override { lines.push_back("no_upgrade"); }
  void translations(const vopa::netbuf& packet) override {
    // An empty packet leaves "translations " with its trailing space, which comparisons have to
    // include.
    lines.push_back("translations " + packet.to_string());
  }
  journal& lines;
};

struct translations_journal final : vopa::translations {
  explicit translations_journal(journal& lines) : lines(lines) {}
  void start(unsigned long long id, unsigned long long size) override {
    lines.push_back("start " + std::to_string(id) + " " + std::to_string(size));
  }
  void data(unsigned long long id, const vopa::netbuf& bytes) override {
    lines.push_back("data " + std::to_string(id) + " " + bytes.to_string());
  }
  void done(unsigned long long id) override { lines.push_back("done " + std::to_string(id)); }
  void error(unsigned long long id, const std::string& text) override {
    lines.push_back("error " + std::to_string(id) + " " + text);
  }
  journal& lines;
};

// Decodes one message with the protocol's `received`, appending the sink's
// calls to `lines`; lets the reader's exception through.
inline void decode(protocol p, vopa::netbuf& message, journal& lines) {
  // Each sink lives on the stack of its case, so `received` must be done with the pointer when it
  // returns. Lines appended before an exception stay in the journal, which lets a caller see
  // whether a sink was called before the throw.
  switch (p) {
    case protocol::crashdumps: {
      crashdump_journal sink(lines);
      return vopa::crashdumpChannel::received(message, &sink);
    }
    case protocol::plugins_list: {
      plugins_list_journal sink(lines);
      return vopa::plugins_list::received(message, &sink);
    }
    case protocol::plugins2: {
      plugins_journal sink(lines);
      return vopa::plugins::received(message, &sink);
    }
    case protocol::programs: {
      programs_journal sink(lines);
      return vopa::programs::received(message, &sink);
    }
    case protocol::programs_list: {
      programs_list_journal sink(lines);
      return vopa::programsList::received(message, &sink);
    }
    case protocol::translations: {
      translations_journal sink(lines);
      return vopa::translations::received(message, &sink);
    }
  }
}

}  // namespace service_test
