#pragma once

#include <atomic>
#include <functional>

#include "json/element.h"
#include "runtime/fut.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "runtime/scoped_timer.h"

namespace desktop {

// One request for control put to the sharing user, waited for without
// holding any thread: the user interface's answer completes it, and no
// answer within answer_limit_ms of the relative clock denies it. Only the
// answer {"action": "ok"} grants control (other members that are not
// strings are ignored); any other answer, a failed call, the time limit and
// abandon() deny. `decided` runs exactly once, on the thread that completes
// the answer, on the scheduler thread at the time limit, or on the thread
// that abandons; the request lets go of it right afterwards.
class control_request : public vopa::refc_obj_class {
 public:
  static constexpr long long answer_limit_ms = 60000;

  // Why a request ended.
  enum outcome { granted, denied, unanswered, abandoned };
  using decision = std::function<void(outcome)>;

  // Starts waiting for `answer`; the result is the request, for abandon().
  static vopa::refc_obj<control_request> start(vopa::fut<qorjson::element> answer, decision decided);

  // Denies now, unless the request has ended already (the stream closed).
  void abandon() { decide(abandoned); }
  bool done() const { return m_done.load(); }

  ~control_request() override;

 private:
  control_request(vopa::fut<qorjson::element> answer, decision decided);
  void subscribe();
  void answered();
  void decide(outcome result);

  static void on_value(void* self);
  static void on_exception(void* self, const char* text);
  static void on_add(void* subscribed);

  const vopa::fut<qorjson::element> m_answer;
  std::atomic<bool> m_done{false};
  vopa::rec_mutex m_lock;  // guards m_decided and m_timer
  decision m_decided;
  vopa::scoped_timer m_timer;
};

}  // namespace desktop
