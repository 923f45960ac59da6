/*
 * Turns calls made on a view's node into work for the decoder, the runner or the sharing side.
 * handle_callback picks the action by key and leaves structured values to a helper that checks
 * their form; a value that does not fit is mostly dropped without an answer. Decoder matters are
 * posted to the decoder, while commands for the sharing side are built as a packet and sent
 * through the runner's context. The same object switches the periodic statistics task on and off,
 * at the latest in its destructor.
 */
#include "view/view_options.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "base/number_text.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "runtime/scheduler.h"
#include "view/view_statistics.h"

namespace desktop {

namespace {

// Driver numbers a viewer may ask the sharing side for.
constexpr long long last_driver = 9;

// The text of a string value; "" for any other kind.
std::string string_value(const qorjson::element* value) {
  std::string text;
  qorjson::simplify(value, text);
  return text;
}
std::string string_value(const qorjson::element& value) { return string_value(&value); }

// A member of an object given as a decimal text; 0 when it is missing, not
// a string or no number.
std::int32_t decimal_member(const qorjson::element::object_type& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return 0;
  long long number = 0;
  if (!vopa::scan_decimal(string_value(&found->second), number)) return 0;
  // The text is scanned into a wider type first, so "3000000000" is read correctly, fails this
  // range test and gives 0 instead of wrapping to a negative coordinate.
  if (number < INT32_MIN || number > INT32_MAX) return 0;
  return static_cast<std::int32_t>(number);
}

}  // namespace

// The base is initialised before the members, so serial_executor() is read from the parameter
// before m_decoder's initialiser moves it away.
view_runner::options_state_callback::options_state_callback(vopa::refc_obj<view_runner> runner,
                                                            vopa::refc_obj<jorm::decoder> decoder)
    : state_callback_proxy(decoder->serial_executor()), m_runner(std::move(runner)), m_decoder(std::move(decoder)) {}

view_runner::options_state_callback::~options_state_callback() { set_statistics(false); }

void view_runner::options_state_callback::set_statistics(bool on) {
  // Without this test a second start would overwrite the id of the running task, which could then
  // no longer be cancelled.
  if (m_statistics == on) return;
  m_statistics = on;
  if (!on) {
    vopa::cancel_task(std::exchange(m_statistics_task, 0));
    return;
  }
  m_statistics_task = start_view_statistics(m_decoder, statistics_key(m_runner->node_name()));
}

qorjson::element view_runner::options_state_callback::handle_callback(const std::string& key,
                                                                      const qorjson::element& value) {
  if (key == "stop") {
    m_decoder->stop();
  } else if (key == "request_control") {
    request_control(value);
  } else if (key == "quality") {
    m_runner->set_quality(string_value(value));
  } else if (key == "refresh") {
    m_decoder->post_request(false);
  } else if (key == "monitor") {
    select_monitor(value);
  } else if (key == "desktop_driver") {
    select_desktop_driver(value);
  } else if (key == "focus") {
    focus(value);
  } else if (key == "unicode") {
    unicode(value);
  } else if (key == "clipboard") {
    // The interface's own switch is reported onwards; the "clipboard" word in view_runner::ioctl
    // passes false instead.
    m_runner->set_clipboard(string_value(value) == "true", true);
  }
  return qorjson::element();
}

void view_runner::options_state_callback::request_control(const qorjson::element& value) {
  // The setting is asked again at each request, independently of what init() once told the
  // decoder.
  if (!m_runner->control_allowed()) {
    vopa::errlog("jorm_view").log(0, "control not allowed");
    return;
  }
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(
      packet, std::string(string_value(value) == "compatibility" ? "req_control_f12" : "req_control"));
  m_runner->context()->send_cmd_packet(std::move(packet));
}

void view_runner::options_state_callback::select_monitor(const qorjson::element& value) {
  const long long* number = value.c_number();
  // The low 32 bits of the number; anything else asks for no monitor.
  const std::int32_t monitor =
      number ? static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(*number)))
             : -1;
  vopa::netbuf packet;
  // The argument goes in before the command name: values are popped from the end of a packet, so
  // the name comes out first.
  vopa::vopa_packet<int>::push(packet, monitor);
  vopa::vopa_packet<std::string>::push(packet, std::string("select_monitor"));
  m_runner->context()->send_cmd_packet(std::move(packet));
}

void view_runner::options_state_callback::select_desktop_driver(const qorjson::element& value) {
  const long long* number = value.c_number();
  // The test uses the full 64-bit value, before any narrowing, so a huge number cannot pass as a
  // small one. A wrong kind, a wrong range or a missing capability sends nothing.
  if (!number || *number < 0 || *number > last_driver) return;
  if (!m_runner->context()->caps->can_desktop_driver) return;
  vopa::netbuf packet;
  vopa::vopa_packet<long long>::push(packet, *number);
  vopa::vopa_packet<std::string>::push(packet, std::string("desktop_driver"));
  m_runner->context()->send_cmd_packet(std::move(packet));
}

void view_runner::options_state_callback::focus(const qorjson::element& value) {
  const qorjson::element::object_type* object = value.c_object();
  if (!object) return;
  // Only decimal texts count: {"x": "10", "w": 640} gives left 10 and width 0, and the two missing
  // members are 0 as well.
  m_decoder->post_focus_rect(vopa_abi::Rect{decimal_member(*object, "x"), decimal_member(*object, "y"),
                                            decimal_member(*object, "w"), decimal_member(*object, "h")});
}

void view_runner::options_state_callback::unicode(const qorjson::element& value) {
  const qorjson::element::object_type* object = value.c_object();
  if (!object) return;
  const auto enabled = object->find("enabled");
  std::string text;
  // A missing "enabled", or one that simplify rejects, leaves the input mode as it is instead of
  // turning it off.
  if (enabled == object->end() || !qorjson::simplify(&enabled->second, text)) return;
  m_decoder->post_input_mode(text == "true");
}

}  // namespace desktop
