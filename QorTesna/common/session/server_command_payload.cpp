/*
 * Turns the bytes of a relay request into values a session can act on, without touching the
 * session itself. A caller matches server_command_head against the command words and the two
 * prefix tests, then hands the whole request to the matching reader; what is no command word goes
 * to plan_message. The readers skip their prefix by length without checking it, so the prefix test
 * has to come first.
 */
#include "session/server_command_payload.h"

#include <algorithm>
#include <cctype>

#include "base/exception.h"
#include "base/number_text.h"
#include "json/json_path.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "session/translator.h"
#include "text/html_escape.h"

namespace qor_tesna {
namespace {

constexpr int head_bytes = 64;
// The length is given because the literal holds a zero byte: without it the view would end after 8
// characters and also match longer words.
constexpr std::string_view features_prefix{"features\0", 9};
constexpr std::string_view open_at_end_prefix{"open_at_end "};
constexpr std::size_t max_open_at_end = 2048;

const char* const countdown_text = "[output=gui]You will be disconnected in <_arg _T=\"sec\">%1%</_arg>";
const char* const closed_text = "The connection was closed by the Proxy.";
const char* const relay_label = "<font color=e0137c><b>Qor Trevalo:</b></font><font color=000000> ";

std::string bytes_from(const vopa::netbuf& request, std::size_t from) {
  const std::string whole = request.to_string();
  return from < whole.size() ? whole.substr(from) : std::string();
}

// Searching resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would not end.
void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Only the text is lowered, so the prefix must be given in lower case.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
           // The cast is needed because tolower is undefined for negative char values.
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

}  // namespace

const char* const message_box_title = "Message from the Trevalo";

std::string server_command_head(const vopa::netbuf& request) {
  const int length = std::min(request.size(), head_bytes);
  std::string head(static_cast<std::size_t>(length), '\0');
  request.copy_front(head.data(), length);
  return head;
}

bool is_features_command(std::string_view head) { return head.starts_with(features_prefix); }

bool is_open_at_end_command(std::string_view head) { return head.starts_with(open_at_end_prefix); }

std::optional<feature_table> read_features(const vopa::netbuf& request, std::vector<std::string>& skipped) {
  // Keeps the length passed below from going negative.
  if (request.size() < static_cast<int>(features_prefix.size())) return std::nullopt;
  vopa::netbuf packet(request, static_cast<int>(features_prefix.size()),
                      request.size() - static_cast<int>(features_prefix.size()));
  feature_table read;
  try {
    vopa::vopa_packet<feature_table>::pop(packet, read);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  feature_table kept;
  for (auto& [plugin, settings] : read) {
    if (!qorjson::is_plain_key(plugin)) {
      skipped.push_back(plugin);
      continue;
    }
    // The plug-in's entry is made before its keys are checked, so one whose keys are all skipped
    // stays in the table with an empty map.
    std::map<std::string, std::string>& into = kept[plugin];
    for (auto& [key, value] : settings) {
      if (qorjson::is_plain_key(key)) {
        into.emplace(key, std::move(value));
      } else {
        skipped.push_back(plugin + "." + key);
      }
    }
  }
  return kept;
}

std::optional<std::string> open_at_end_address(const vopa::netbuf& request) {
  std::string address = bytes_from(request, open_at_end_prefix.size());
  // The limit counts the address alone, without the 12 bytes of the command word.
  if (address.size() > max_open_at_end) return std::nullopt;
  std::size_t host = 0;
  if (starts_with_no_case(address, "http://")) {
    host = 7;
  } else if (starts_with_no_case(address, "https://")) {
    host = 8;
  } else {
    return std::nullopt;
  }
  const std::size_t host_end = address.find_first_of("/?#", host);
  if ((host_end == std::string::npos ? address.size() : host_end) == host) return std::nullopt;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  return address;
}

std::optional<message_plan> plan_message(const vopa::netbuf& request, bool desk) {
  std::map<std::string, std::string> map;
  vopa::netbuf packet = request;
  try {
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(packet, map);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  message_plan plan;
  const auto disconnect = map.find("disconnect");
  // -1 stands for no "disconnect" entry, 0 for an immediate end, and a positive number for a
  // countdown.
  const int delay = disconnect == map.end() ? -1 : vopa::destringify<int>(disconnect->second);

  // A dialog entry ends the plan here, so a "message" or "disconnect" in the same map has no
  // effect.
  if (map.contains("desk_dialog") || map.contains("client_dialog")) {
    if (map.contains("client_dialog") && desk) plan.eos_dialog_client = request.to_string();
    return plan;
  }
  if (const auto dialog = map.find("dialog"); dialog != map.end()) {
    plan.eos_dialog = dialog->second;
    return plan;
  }
  const auto message = map.find("message");
  if (message == map.end() && delay < 0) return plan;

  std::string text;
  if (message != map.end()) {
    text = escape_html(message->second);
  } else {
    text = tr_session(countdown_text) + "s.";
    // Reached only with a delay of 0 or more, so the disconnect iterator is valid. The number goes
    // in after translation, which needs the text with its placeholder.
    replace_all(text, "%1%", escape_html(disconnect->second));
  }
  // The closing text replaces even a message the server sent along.
  if (delay == 0) {
    plan.stop = true;
    text = tr_session(closed_text);
  }
  // A disconnect shows in both chat and box without being asked to: {"disconnect": "30"} fills
  // both and leaves stop false. A plain message needs "chat" or "msgbox" to be seen at all.
  if (map.contains("chat") || delay != -1) {
    const auto label = map.find("tv_label");
    // The default label leaves a font element open for the text, hence the closing tag; a label
    // from the server gets none added.
    plan.chat_line = label != map.end() ? label->second + text : relay_label + text + "</font>";
  }
  if (map.contains("msgbox") || delay != -1) plan.box_text = text;
  return plan;
}

}  // namespace qor_tesna
