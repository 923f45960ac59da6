/*
 * Collects the fields that identify a recording and packs them into one buffer; the short form of
 * upload_header only supplies the clock and the computer's name to the long one.
 */
#include "plugin_host/upload_header.h"

#include "base/exception.h"
#include "base/key_value.h"
#include "os/host_name.h"
#include "packet/packet.h"
#include "plugin_state/state.h"
#include "runtime/time_base.h"

namespace qor_tesna::plugin_v4 {

namespace {

std::string read_text(const plugin::state& session_state, const std::string& key) {
  std::string value;
  // Drops whatever a failed read may have left in value.
  if (!session_state.state_get(key, value)) value.clear();
  return value;
}

}  // namespace

// Host "desk1" and domain "corp" give HOSTNAME corp\desk1; with both empty it is a lone backslash.
// The map sorts by key, so CODE comes first whatever the order here.
upload_header_fields upload_header(const plugin::state& session_state, long seconds,
                                   const std::string& host, const std::string& domain) {
  return {
      {"MAJOR_VERSION", "1"},
      {"MINOR_VERSION", "3"},
      {"MODULE", "QorTesna"},
      {"TIME", std::to_string(seconds)},
      {"HOST", host},
      {"HOSTNAME", domain + "\\" + host},
      {"LOCATION", read_text(session_state, "type")},
      {"GRID", read_text(session_state, "session_params.grid_id")},
      {"SESSION", read_text(session_state, "session_params.sid_string")},
      {"QORUSER", read_text(session_state, "session_params.username")},
      {"CODE", read_text(session_state, "session_params.code")},
  };
}

upload_header_fields upload_header(const plugin::state& session_state) {
  std::string host, domain;
  try {
    riro::get_hostname(host, domain);
  } catch (const vopa::exception&) {
    // The header still goes out; the server shows the computer unnamed.
    host.clear();
    // Both are cleared because the call may have filled one before it threw.
    domain.clear();
  }
  return upload_header(session_state, vopa::absolute_time_t(), host, domain);
}

vopa::netbuf upload_header_record(const upload_header_fields& fields) {
  vopa::netbuf record = vopa::netbuf::from_string("QOR_SR");
  record.append(::join_map(fields));
  // Ends the text, so that a reader can tell where the fields stop and the packet value starts.
  record.append('\0');
  vopa::vopa_packet<long long>::push(record, 0LL);
  return record;
}

}  // namespace qor_tesna::plugin_v4
