#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/refc_obj.h"
#include "json/dom.h"
#include "json/element.h"
#include "json/modify.h"

namespace qorjson {

// The subscriber table of a document: subscribed paths, each with its set of
// sinks, and the delivery of change records to them. Not synchronised: the
// document's lock guards it.
class notification_impl {
 public:
  using sink_handle = vopa::refc_obj<i_dom_notify_sink>;
  // Change records by subscribed path, in path order.
  using record_lists = std::map<std::string, std::vector<qorjson::modify>>;

  // A sink is held at most once per path.
  void add(const std::string& path, const sink_handle& sink);
  // Drops the path once its last sink is gone; an absent sink is ignored.
  void remove(const std::string& path, const sink_handle& sink);

  // Adds the record {rest of the path, value} to the list of every
  // subscribed path that is empty or whose characters begin `changed_path`
  // ("ab" is told of "abc" as "c" and of "ab.c" as ".c").
  void collect(const std::string& changed_path, const element& value, record_lists& out) const;

  // For each listed path in order, calls every sink subscribed to it now
  // with that path's list. Each round works on a copy of the path's sinks,
  // so a sink may subscribe and unsubscribe from inside notify (sinks
  // removed meanwhile still hear the round); an exception of a sink ends the
  // delivery and passes on.
  void deliver(const record_lists& lists) const;

 private:
  // The sinks of one path, ordered by their addresses. A set is never
  // changed once stored: subscribing and unsubscribing store a changed copy,
  // so a round's copy costs one shared reference however many sinks there
  // are.
  using sink_set = std::vector<sink_handle>;

  std::map<std::string, std::shared_ptr<const sink_set>, std::less<>> m_table;
};

}  // namespace qorjson
