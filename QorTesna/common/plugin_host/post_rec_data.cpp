/*
 * Cuts recording data into numbered records, sends them to the server and keeps a copy of each
 * until "rec.clear" names its number. "rec.resend" sends what is still kept. Records enter the
 * table before they are sent, so a failed send loses nothing that a later resend could not
 * deliver. m_mutex guards the table, the counters and the stream numbers, and is released before
 * anything is sent or shown. When the table would outgrow its cap, recording stops.
 */
#include "plugin_host/post_rec_data.h"

#include <algorithm>
#include <utility>

#include "base/byte_writer.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "json/element.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_state/state.h"
#include "runtime/notify_sink.h"
#include "runtime/time_base.h"
#include "session/session.h"
#include "session/translator.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"

namespace qor_tesna::plugin_v4 {

namespace {

void log(const std::string& text) { vopa::errlog("rec").log(0, text); }

// Kind, head, payload, then the record number as a packet value.
vopa::netbuf make_record(char kind, std::uint32_t number, std::uint32_t time, std::uint32_t stream,
                         const vopa::netbuf& payload) {
  unsigned char head[1 + post_rec_data::head_size];
  vopa::byte_writer writer(head, sizeof head);
  writer.write_u8(static_cast<std::uint8_t>(kind));
  // Five 32-bit fields follow the kind byte, 20 bytes in all, and head_size has to match them
  // because the whole array is put into the record. The byte order is fixed, so the host's own
  // order does not matter.
  for (std::uint32_t field : {number, time, stream, std::uint32_t{0},
                              static_cast<std::uint32_t>(payload.size())})
    writer.write(field, vopa::byte_order::little);
  vopa::netbuf record = vopa::netbuf::from_buffer(reinterpret_cast<const char*>(head), sizeof head);
  record.append(payload);
  // The number is in the head already; at the end it can also be popped without reading the head.
  vopa::vopa_packet<unsigned int>::push(record, number);
  return record;
}

// Throws instead of returning an empty handle; record_data and resend catch that and log it, and
// the records stay in the table.
vopa::object<vopa::rptMsg> message_service(qor_tesna::session* session) {
  vopa::object<vopa::rptMsg> service;
  if (session) service = session->msg_ch();
  if (!service) throw vopa::exception("no message service");
  return service;
}

void send_new(const vopa::object<vopa::rptMsg>& service, const vopa::netbuf& record) {
  vopa::rptMsgCall call = service->call("rec");
  vopa::vopa_packet<vopa::netbuf>::push(call.data, record);
  !call;
}

// Unlike send_new this puts the number in front of the record, so the receiver pops the record
// first and then finds the number.
void send_again(const vopa::object<vopa::rptMsg>& service, std::uint32_t number,
                const vopa::netbuf& record) {
  vopa::rptMsgCall call = service->call("rec");
  vopa::vopa_packet<unsigned int>::push(call.data, number);
  vopa::vopa_packet<vopa::netbuf>::push(call.data, record);
  !call;
}

}  // namespace

post_rec_data::post_rec_data(qor_tesna::session* session, plugin_abi::session_program_ifc* program,
                             std::size_t table_cap)
    : m_start_time(static_cast<std::int32_t>(vopa::relative_time())),
      m_table_cap(table_cap),
      m_session(session),
      m_program(program) {}

std::int32_t post_rec_data::callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) {
  const std::string which = name.str();
  if (which == "rec.data")
    record_data(data.get());
  else if (which == "rec.clear")
    clear_record(data.get());
  else if (which == "rec.resend")
    resend();
  // The answer is 0 for unknown names and for failures too; the handlers log their own vopa
  // exceptions.
  return 0;
}

// Only stores the header. Under number 0 it comes first in the ordered table, so resend sends it
// ahead of the records.
void post_rec_data::set_upload_header(const vopa::netbuf& header) { keep(0, header); }

// The numbers come in ascending order and include 0 while an upload header is kept.
std::vector<std::uint32_t> post_rec_data::waiting() const {
  vopa::rec_lock lock(m_mutex);
  std::vector<std::uint32_t> numbers;
  for (const auto& [number, record] : m_records) numbers.push_back(number);
  return numbers;
}

bool post_rec_data::stopped() const {
  vopa::rec_lock lock(m_mutex);
  return m_stopped;
}

void post_rec_data::keep(std::uint32_t number, const vopa::netbuf& record) {
  vopa::rec_lock lock(m_mutex);
  auto [at, added] = m_records.insert_or_assign(number, record);
  if (!added) m_record_bytes -= static_cast<std::size_t>(at->second.size());
  m_record_bytes += static_cast<std::size_t>(record.size());
}

void post_rec_data::record_data(const vopa::netbuf& data) {
  try {
    // The stream strings were pushed last: s3, s2, s1; what is left in
    // front of them is the recording data.
    vopa::netbuf rest(data);
    std::string s1, s2, s3;
    vopa::vopa_packet<std::string>::pop(rest, s1);
    vopa::vopa_packet<std::string>::pop(rest, s2);
    vopa::vopa_packet<std::string>::pop(rest, s3);
    const int data_size = rest.size();
    // The three strings exactly as they arrived, still packed: of 1000 bytes with 40 bytes of
    // strings, data_size is 960 and this covers bytes 960 to 999. They become the payload of the
    // stream's 'C' record.
    const vopa::netbuf strings(data, data_size, data.size() - data_size);
    // Unsigned subtraction stays right when the clock wraps: a start of 0xFFFFFFF0 and a present
    // time of 0x10 give 0x20, which is 32.
    const std::uint32_t time = static_cast<std::uint32_t>(vopa::relative_time()) -
                               static_cast<std::uint32_t>(m_start_time);

    vopa::netbuf stream_record;
    std::vector<vopa::netbuf> data_records;
    bool stop_now = false;
    std::size_t waiting_bytes = 0;
    {
      vopa::rec_lock lock(m_mutex);
      if (m_stopped) return;
      // Searched with find instead of the index operator, which would leave empty entries behind
      // for a stream whose call is then dropped. The pointer is good only while the lock is held.
      std::uint32_t* known = nullptr;
      if (auto a = m_streams.find(s2); a != m_streams.end())
        if (auto b = a->second.find(s1); b != a->second.end())
          if (auto c = b->second.find(s3); c != b->second.end()) known = &c->second;

      // The records are made on the next numbers and kept only when they
      // fit under the cap, so a dropped call leaves no gap in the numbering.
      std::uint32_t number = m_record_counter;
      const std::uint32_t stream = known ? *known : m_stream_counter + 1;
      std::size_t adding = 0;
      if (!known) {
        stream_record = make_record('C', ++number, time, stream, strings);
        adding += static_cast<std::size_t>(stream_record.size());
      }
      // The last chunk may be shorter, and without data no 'D' record is made. With the counter at
      // 10, a new stream and two and a half chunks of data, the 'C' record gets 11 and the 'D'
      // records 12, 13 and 14.
      for (int offset = 0; offset < data_size; offset += static_cast<int>(chunk_size)) {
        const int length = std::min(data_size - offset, static_cast<int>(chunk_size));
        data_records.push_back(
            make_record('D', ++number, time, stream, vopa::netbuf(data, offset, length)));
        adding += static_cast<std::size_t>(data_records.back().size());
      }
      // A call is kept whole or not at all, and filling the cap exactly is allowed: with a cap of
      // 1000 and 900 bytes waiting, 100 more fit and 101 stop the recording.
      if (m_record_bytes + adding > m_table_cap) {
        // Stays set even when "rec.clear" frees room later, so further recording data is dropped
        // at the check above.
        m_stopped = true;
        stop_now = true;
        waiting_bytes = m_record_bytes;
      } else {
        // Counts through the same numbers in the same order as the records were made. Each key
        // must equal the number inside its record, because that is the number "rec.clear" looks
        // up.
        std::uint32_t kept = m_record_counter;
        if (!known) {
          m_stream_counter = stream;
          m_streams[s2][s1][s3] = stream;
          keep(++kept, stream_record);
        }
        for (const vopa::netbuf& record : data_records) keep(++kept, record);
        m_record_counter = number;
      }
    }
    // Done after the lock is released, since it calls into the program interface. Only the call
    // that set m_stopped gets here, so the message is shown once.
    if (stop_now) {
      tell_stopped(waiting_bytes);
      return;
    }
    if (stream_record.empty() && data_records.empty()) return;
    const vopa::object<vopa::rptMsg> service = message_service(m_session);
    // The 'C' record goes first, so the server learns of the stream before its data arrives.
    if (!stream_record.empty()) send_new(service, stream_record);
    for (const vopa::netbuf& record : data_records) send_new(service, record);
  } catch (const vopa::exception& e) {
    log(vopa::format("failed to send rec: %1%", e.description()));
  }
}

void post_rec_data::clear_record(const vopa::netbuf& data) {
  try {
    vopa::netbuf rest(data);
    unsigned int number = 0;
    vopa::vopa_packet<unsigned int>::pop(rest, number);
    vopa::rec_lock lock(m_mutex);
    // A number that is not in the table, such as one confirmed twice, is ignored.
    if (auto at = m_records.find(number); at != m_records.end()) {
      m_record_bytes -= static_cast<std::size_t>(at->second.size());
      m_records.erase(at);
    }
  } catch (const vopa::exception& e) {
    log(vopa::format("failed to clear rec: %1%", e.description()));
  }
}

void post_rec_data::resend() {
  std::map<std::uint32_t, vopa::netbuf> copy;
  {
    vopa::rec_lock lock(m_mutex);
    // Copied so that the lock is not held while sending. A record confirmed during the loop may
    // therefore be sent once more.
    copy = m_records;
  }
  if (copy.empty()) return;
  try {
    const vopa::object<vopa::rptMsg> service = message_service(m_session);
    for (const auto& [number, record] : copy) send_again(service, number, record);
  } catch (const vopa::exception& e) {
    log(vopa::format("failed to resend rec: %1%", e.description()));
  }
}

void post_rec_data::tell_stopped(std::size_t waiting_bytes) {
  log(vopa::format("recording stopped: %1% bytes wait for the server", waiting_bytes));
  // The log line above is written in any case; without a program interface there is nowhere to
  // show the message.
  if (!m_program) return;
  vopa::notify_sink("rec", [&] {
    const std::string here;
    plugin::state session_state(m_program->get_state(xapi_in<std::string>(&here)));
    qorjson::element shown;
    shown["title"] = qorjson::encode(qor_tesna::tr_session("Recording"));
    shown["text"] = qorjson::encode(
        qor_tesna::tr_session("The recording has stopped: the server does not confirm the recorded data."));
    session_state.state_callback_invoke("message.async", shown, true);
  });
}

}  // namespace qor_tesna::plugin_v4
