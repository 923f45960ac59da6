#pragma once

#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"

namespace jorm {

// What the sharing side's options ask of one encoder and its capture driver.
// A new record holds the defaults.
struct encoder_settings {
  bool control_keyboard = false;
  bool control_mouse = false;
  bool control_clipboard = false;
  bool accept_whiteboard = false;
  bool clipboard_notify = false;
  bool clipboard_accept = false;
  bool disable_background = true;
  bool disable_effects = true;
  bool disable_aero = true;
  bool disable_hwacc = false;
  bool disable_win8 = false;
  bool disable_alpha = false;
  bool disable_local = false;
  // Set from the connection's state, not from an option: local activity is
  // ignored only while both this and disable_local are true.
  bool disable_local_applies = true;
  bool swap_mouse23_buttons = false;
  std::int32_t select_monitor = -1;
  // Carried, not read on this platform.
  std::int32_t spare_int = 2;
  std::int32_t whiteboard_timeout = 10;
  std::string whiteboard_file;
  std::string black_screen;
  long long desktop_driver = 0;

  encoder_settings() = default;

  // Turns the record into one that differs from what it was in every field
  // the encoder compares, so that the first real settings count as changes:
  // flags inverted except disable_local_applies, the three integers one
  // lower, ".obsolete" appended to whiteboard_file.
  void make_obsolete();

  bool operator==(const encoder_settings&) const = default;
};

// The packet form: desktop_driver, whiteboard_timeout, spare_int,
// whiteboard_file, black_screen, select_monitor, then the flags as a map of
// id to bool. Reading takes a missing flag as false and throws the packet's
// vopa::exception for malformed input (the packet is then unusable).
void push_encoder_settings(vopa::netbuf& packet, const encoder_settings& settings);
void pop_encoder_settings(vopa::netbuf& packet, encoder_settings& settings);
void push_encoder_settings(std::string& packet, const encoder_settings& settings);
void pop_encoder_settings(std::string& packet, encoder_settings& settings);

}  // namespace jorm
