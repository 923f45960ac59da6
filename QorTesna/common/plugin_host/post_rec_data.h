#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/self_counted.h"
#include "runtime/rec_mutex.h"

namespace plugin_abi {
class session_program_ifc;
}
namespace qor_tesna {
class session;
}

namespace qor_tesna::plugin_v4 {

// The desk's recording hook: turns the recording data that plug-ins hand to
// "rec.data" into numbered records and sends each as the named message
// "rec" to the server, keeping every record until the server acknowledges
// it ("rec.clear") so that "rec.resend" can send them again after a
// reconnect of the message service.
//
// Record 0 is the upload header the manager stores when it installs the
// hook. Each triple of stream strings gets a stream record ("C") once; the
// data follows in data records ("D") of at most chunk_size bytes. Both
// start with a 20-byte head of little-endian 32-bit fields: record number,
// milliseconds since the hook was made, stream number, 0, payload length;
// the record number follows the payload as a packet unsigned value.
//
// The records waiting for the acknowledgement are bounded: a "rec.data"
// whose records would take the table over its cap is dropped, recording
// stops for the life of the hook and the user is told with "message.async".
// Acknowledgements and resends go on.
//
// The tables are guarded by the hook's mutex; messages are sent after
// leaving it, so two concurrent "rec.data" calls are numbered in the order
// they took the mutex but may be sent in the other.
class post_rec_data final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
 public:
  static constexpr std::size_t chunk_size = 16384;
  static constexpr std::size_t head_size = 20;
  static constexpr std::size_t default_table_cap = 64u * 1024 * 1024;

  // Records go through the session's message service; the user is told of
  // a stop through the program interface's session state. Neither is owned
  // nor counted; both outlive the hook's registration. The start of the
  // hook's clock is the relative time now.
  post_rec_data(qor_tesna::session* session, plugin_abi::session_program_ifc* program,
                std::size_t table_cap = default_table_cap);

  // "rec.data", "rec.clear" and "rec.resend"; other names do nothing.
  // Always 0: failures are logged.
  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override;

  // Keeps the upload header as record 0 (it counts against the cap like
  // every other record).
  void set_upload_header(const vopa::netbuf& header);

  // The numbers of the records waiting for the server, ascending.
  std::vector<std::uint32_t> waiting() const;
  // Whether the cap stopped the recording.
  bool stopped() const;

 private:
  ~post_rec_data() override = default;

  void record_data(const vopa::netbuf& data);
  void clear_record(const vopa::netbuf& data);
  void resend();
  // Stores a record under the mutex.
  void keep(std::uint32_t number, const vopa::netbuf& record);
  void tell_stopped(std::size_t waiting_bytes);

  mutable vopa::rec_mutex m_mutex;
  std::uint32_t m_record_counter = 0;
  std::map<std::uint32_t, vopa::netbuf> m_records;
  // The bytes of m_records, compared with m_table_cap.
  std::size_t m_record_bytes = 0;
  const std::int32_t m_start_time;
  std::uint32_t m_stream_counter = 0;
  // Stream number by the second, first and third string of the triple.
  std::map<std::string, std::map<std::string, std::map<std::string, std::uint32_t>>> m_streams;
  const std::size_t m_table_cap;
  bool m_stopped = false;
  qor_tesna::session* const m_session;
  plugin_abi::session_program_ifc* const m_program;
};

}  // namespace qor_tesna::plugin_v4
