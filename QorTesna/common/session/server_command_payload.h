#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netbuf/netbuf.h"

namespace qor_tesna {

// Reading the payload of a server command (a request of the relay server on
// the control RPC endpoint). The payload comes from outside: nothing here
// trusts it, and nothing here throws for it.

// Feature settings per plug-in name.
using feature_table = std::map<std::string, std::map<std::string, std::string>>;

// The part of a request that command words are compared with: its first
// 64 bytes, or all of it when shorter.
std::string server_command_head(const vopa::netbuf& request);

// Whether the request begins with "features" and a zero byte.
bool is_features_command(std::string_view head);
// Whether the request begins with "open_at_end ".
bool is_open_at_end_command(std::string_view head);

// The feature table of a features command (popped from byte 9 on); none
// when it does not parse. Plug-in names and setting keys become components
// of configuration paths, so those that may not stand as one component are
// left out, each named in `skipped` ("a[9999]" or "plugin.a[9999]").
std::optional<feature_table> read_features(const vopa::netbuf& request,
                                           std::vector<std::string>& skipped);

// The address of an "open_at_end " command (the request from byte 12 on);
// none unless it is an http or https URL of at most 2 KiB, with a host and
// without blanks or control bytes: the program opens it when the session
// ends.
std::optional<std::string> open_at_end_address(const vopa::netbuf& request);

// What a message command asks of a session (see plan_message).
struct message_plan {
  // Set "options.eos_dialog_client" to this (a desk given "client_dialog").
  std::optional<std::string> eos_dialog_client;
  // Set "options.eos_dialog" to this.
  std::optional<std::string> eos_dialog;
  // Stop the session (the relay disconnects now).
  bool stop = false;
  // Append this line to the chat (rich text).
  std::optional<std::string> chat_line;
  // Show this text in a message box (rich text).
  std::optional<std::string> box_text;
};

// The title of the message box of a message command.
extern const char* const message_box_title;
// Its flags word.
constexpr int message_box_flags = 1025;

// The message command's steps for a request that is no command word; none
// when the request is no string map. Texts from the request are escaped
// before they become rich text; only "tv_label" is the server's own markup
// and is kept.
std::optional<message_plan> plan_message(const vopa::netbuf& request, bool desk);

}  // namespace qor_tesna
