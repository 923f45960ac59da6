#pragma once

#include <string>

#include "plugin_abi/state_ifc.h"
#include "plugin_state/state.h"
#include "runtime/atomic.h"

namespace plugin {

// Publishes at a key whether at least one object of a kind exists: every
// counter of the kind shares one count; the first start writes true (the
// number 1) at the counted path, the last stop false (the number 0).
class state_counter : public state {
 public:
  // Stopped and unbound; count is the kind's shared count, not owned.
  explicit state_counter(vopa::atomic* count);
  state_counter(const state_counter&) = delete;
  state_counter& operator=(const state_counter&) = delete;
  // Stops, then lets the node go.
  ~state_counter() override;

  // Binds to the node at path below parent (parent used as given, without
  // a reference) and counts one more object there. False, with nothing
  // changed, for an empty path or a started counter.
  bool start(plugin_abi::state_ifc* parent, const std::string& path);
  // Counts one object less when started; the node stays bound.
  void stop();

  // The path counted at; empty while stopped.
  const std::string& path() const { return counter_path; }

  // The kind's count; the owner may point it elsewhere while stopped.
  vopa::atomic* shared_count;

 private:
  std::string counter_path;
};

}  // namespace plugin
