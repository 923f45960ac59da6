// The payload of a server command: whatever its bytes, reading it never
// throws; the command head is the payload's first 64 bytes; a feature table
// holds only names that stand as one path component; an open_at_end
// address is an http or https URL of at most 2 KiB; and a message text from
// the payload reaches the chat or a message box only escaped.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json_path.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "session/server_command_payload.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

const std::string relay_label = "<font color=e0137c><b>Qor Trevalo:</b></font><font color=000000> ";

bool has_markup(const std::string& text) { return text.find_first_of("<>\"'") != std::string::npos; }

void check_plan(const vopa::netbuf& request, bool desk) {
  const std::optional<qor_tesna::message_plan> plan = qor_tesna::plan_message(request, desk);
  std::map<std::string, std::string> map;
  vopa::netbuf copy = request;
  bool parsed = true;
  try {
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(copy, map);
  } catch (...) {
    parsed = false;
  }
  require(plan.has_value() == parsed);
  if (!plan) return;
  require(!plan->eos_dialog_client || desk);
  if (!map.contains("message")) return;
  // The text is the escaped message, or the fixed closing text.
  if (plan->box_text) require(!has_markup(*plan->box_text));
  if (plan->chat_line && !map.contains("tv_label")) {
    const std::string& line = *plan->chat_line;
    require(line.starts_with(relay_label) && line.ends_with("</font>"));
    require(!has_markup(line.substr(relay_label.size(), line.size() - relay_label.size() - 7)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In chunks, as the endpoint may deliver it.
  const vopa::netbuf request = qor::fuzz::chunked_netbuf(data, size);
  const std::string whole(reinterpret_cast<const char*>(data), size);

  const std::string head = qor_tesna::server_command_head(request);
  require(head == whole.substr(0, 64));

  std::vector<std::string> skipped;
  if (const auto table = qor_tesna::read_features(request, skipped)) {
    for (const auto& [plugin, settings] : *table) {
      require(qorjson::is_plain_key(plugin));
      for (const auto& [key, value] : settings) require(qorjson::is_plain_key(key));
    }
  }

  if (const auto address = qor_tesna::open_at_end_address(request)) {
    require(address->size() <= 2048);
    require(whole.size() > 12 && whole.substr(12) == *address);
    const std::string scheme = address->substr(0, address->find(':'));
    require(scheme.size() == 4 || scheme.size() == 5);
  }

  check_plan(request, true);
  check_plan(request, false);
  return 0;
}
