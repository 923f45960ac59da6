#pragma once

#include <cstdint>
#include <string>

#include "decoder/decoder.h"
#include "json/element.h"
#include "plugin_state/state_callback_proxy.h"
#include "runtime/refc_obj.h"
#include "view/view_runner.h"

namespace desktop {

// The user interface's calls on a view runner's node: "stop", "quality",
// "request_control", "refresh", "monitor", "desktop_driver", "focus",
// "unicode" and "clipboard". The calls run on the decoder's executor, one at
// a time with the decoder's own work; each answers null. While it lives the
// handler publishes the decoder's statistics (view_statistics.h).
//
// It holds the runner and the decoder: the decoder's executor it posts
// through lives with the decoder.
class view_runner::options_state_callback final : public plugin::state_callback_proxy {
 public:
  static constexpr const char* keys[] = {"stop",    "quality", "request_control", "refresh", "monitor",
                                         "desktop_driver", "focus", "unicode", "clipboard"};

  options_state_callback(vopa::refc_obj<view_runner> runner, vopa::refc_obj<jorm::decoder> decoder);

  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }

  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override;

  // Starts or ends the statistics task; nothing when already so.
  void set_statistics(bool on);

 private:
  ~options_state_callback() override;

  void request_control(const qorjson::element& value);
  void select_monitor(const qorjson::element& value);
  void select_desktop_driver(const qorjson::element& value);
  void focus(const qorjson::element& value);
  void unicode(const qorjson::element& value);

  const vopa::refc_obj<view_runner> m_runner;
  const vopa::refc_obj<jorm::decoder> m_decoder;
  bool m_statistics = false;
  long long m_statistics_task = 0;
};

}  // namespace desktop
