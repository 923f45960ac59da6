#include "control_request.h"

#include <map>
#include <string>
#include <utility>

#include "json/typed_value.h"

namespace desktop {

control_request::control_request(vopa::fut<qorjson::element> answer, decision decided)
    : m_answer(std::move(answer)), m_decided(std::move(decided)) {}

control_request::~control_request() = default;

vopa::refc_obj<control_request> control_request::start(vopa::fut<qorjson::element> answer,
                                                        decision decided) {
  vopa::refc_obj<control_request> self(new control_request(std::move(answer), std::move(decided)));
  {
    vopa::rec_lock hold(self->m_lock);
    // The timer's callback owns a reference: the scheduler drops it after
    // the run or at the cancel that follows an answer.
    self->m_timer.start(vopa::executor{}, answer_limit_ms, [self] { self->decide(unanswered); });
  }
  self->subscribe();
  return self;
}

void control_request::subscribe() {
  // The subscription owns a reference of its own until it is told.
  refc_add();
  bool subscribed = false;
  bool failed = false;
  m_answer.add_notify(xapi_fut_notify{this, &on_value, &on_exception}, &on_add, &subscribed, failed);
  if (subscribed) return;
  // Completed already: nobody will tell the subscription.
  if (failed) {
    decide(denied);
  } else {
    answered();
  }
  if (refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(this);
}

void control_request::on_add(void* subscribed) { *static_cast<bool*>(subscribed) = true; }

void control_request::on_value(void* context) {
  auto* self = static_cast<control_request*>(context);
  self->answered();
  if (self->refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(self);
}

void control_request::on_exception(void* context, const char*) {
  auto* self = static_cast<control_request*>(context);
  self->decide(denied);
  if (self->refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(self);
}

void control_request::answered() {
  std::map<std::string, std::string> members;
  try {
    const qorjson::element answer = m_answer.get();
    qorjson::simplify(&answer, members);
  } catch (...) {
    decide(denied);
    return;
  }
  const auto action = members.find("action");
  decide(action != members.end() && action->second == "ok" ? granted : denied);
}

void control_request::decide(outcome result) {
  if (m_done.exchange(true)) return;
  decision decided;
  vopa::scoped_timer timer;
  {
    vopa::rec_lock hold(m_lock);
    decided = std::move(m_decided);
    m_decided = nullptr;
    timer = std::move(m_timer);
  }
  // Cancelled outside the lock: the timer's callback holds a reference to
  // this request, dropped here. From inside the timer's own run this only
  // ends the task.
  timer.cancel();
  if (decided) decided(result);
}

}  // namespace desktop
