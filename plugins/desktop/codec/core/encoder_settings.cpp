/*
 * Carries the encoder's settings through a packet and spoils a record so that it no longer matches
 * real ones. One table ties each flag to its id, and writing, reading and spoiling all walk it.
 * The packet works as a stack: values are popped in the reverse of the order they were pushed, so
 * the two templates must change together. The public overloads only choose the packet type.
 */
#include "core/encoder_settings.h"

#include <map>

#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace jorm {

namespace {

// Each flag's id in the packet's map.
struct flag_field {
  long long id;
  // A member pointer lets one loop reach a flag in whichever record it is given.
  bool encoder_settings::*field;
};

// The ids travel in the packet, so both ends must agree on them; they have gaps and need not
// follow the order of the fields.
constexpr flag_field flags[] = {
    {0, &encoder_settings::control_keyboard},
    {1, &encoder_settings::control_mouse},
    {2, &encoder_settings::control_clipboard},
    {3, &encoder_settings::accept_whiteboard},
    {5, &encoder_settings::clipboard_notify},
    {6, &encoder_settings::clipboard_accept},
    {10, &encoder_settings::disable_background},
    {11, &encoder_settings::disable_effects},
    {12, &encoder_settings::disable_aero},
    {20, &encoder_settings::disable_win8},
    {21, &encoder_settings::disable_hwacc},
    {22, &encoder_settings::disable_alpha},
    {30, &encoder_settings::disable_local},
    {31, &encoder_settings::disable_local_applies},
    {40, &encoder_settings::swap_mouse23_buttons},
};

template <vopa::packet_carrier C>
void push_settings(C& packet, const encoder_settings& s) {
  vopa::vopa_packet<long long>::push(packet, s.desktop_driver);
  vopa::vopa_packet<int>::push(packet, s.whiteboard_timeout);
  vopa::vopa_packet<int>::push(packet, s.spare_int);
  vopa::vopa_packet<std::string>::push(packet, s.whiteboard_file);
  vopa::vopa_packet<std::string>::push(packet, s.black_screen);
  vopa::vopa_packet<int>::push(packet, s.select_monitor);
  // Pushed last, so the reader meets the flags first.
  std::map<long long, bool> map;
  for (const flag_field& f : flags) map[f.id] = s.*f.field;
  vopa::vopa_packet<std::map<long long, bool>>::push(packet, map);
}

template <vopa::packet_carrier C>
void pop_settings(C& packet, encoder_settings& s) {
  // Read into a copy so that a malformed packet leaves the record as it was.
  encoder_settings read;
  std::map<long long, bool> map;
  vopa::vopa_packet<std::map<long long, bool>>::pop(packet, map);
  for (const flag_field& f : flags) {
    auto found = map.find(f.id);
    // A missing id gives false, not the field's default: without id 10, disable_background is read
    // as false although a new record has true. Ids outside the table are ignored.
    read.*f.field = found != map.end() && found->second;
  }
  vopa::vopa_packet<int>::pop(packet, read.select_monitor);
  vopa::vopa_packet<std::string>::pop(packet, read.black_screen);
  vopa::vopa_packet<std::string>::pop(packet, read.whiteboard_file);
  vopa::vopa_packet<int>::pop(packet, read.spare_int);
  vopa::vopa_packet<int>::pop(packet, read.whiteboard_timeout);
  vopa::vopa_packet<long long>::pop(packet, read.desktop_driver);
  s = std::move(read);
}

}  // namespace

void encoder_settings::make_obsolete() {
  // Besides the flag skipped here, black_screen and desktop_driver keep their values. A default
  // record ends with select_monitor -2, spare_int 1 and whiteboard_timeout 9.
  for (const flag_field& f : flags)
    if (f.field != &encoder_settings::disable_local_applies) this->*f.field = !(this->*f.field);
  --select_monitor;
  --spare_int;
  --whiteboard_timeout;
  whiteboard_file += ".obsolete";
}

void push_encoder_settings(vopa::netbuf& packet, const encoder_settings& settings) {
  push_settings(packet, settings);
}
void pop_encoder_settings(vopa::netbuf& packet, encoder_settings& settings) {
  pop_settings(packet, settings);
}
void push_encoder_settings(std::string& packet, const encoder_settings& settings) {
  push_settings(packet, settings);
}
void pop_encoder_settings(std::string& packet, encoder_settings& settings) {
  pop_settings(packet, settings);
}

}  // namespace jorm
