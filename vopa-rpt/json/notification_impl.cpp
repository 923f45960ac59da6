#include "json/notification_impl.h"

#include <algorithm>
#include <functional>

namespace qorjson {

namespace {

// Where `sink` stands or belongs in a set ordered by address.
auto position_of(const std::vector<notification_impl::sink_handle>& sinks,
                 const notification_impl::sink_handle& sink) {
  return std::lower_bound(sinks.begin(), sinks.end(), sink, [](const auto& a, const auto& b) {
    return std::less<const i_dom_notify_sink*>()(a.get_or_null(), b.get_or_null());
  });
}

}  // namespace

void notification_impl::add(const std::string& path, const sink_handle& sink) {
  std::shared_ptr<const sink_set>& sinks = m_table[path];
  if (sinks) {
    const auto at = position_of(*sinks, sink);
    if (at != sinks->end() && *at == sink) return;
  }
  auto changed = sinks ? std::make_shared<sink_set>(*sinks) : std::make_shared<sink_set>();
  changed->insert(position_of(*changed, sink), sink);
  sinks = std::move(changed);
}

void notification_impl::remove(const std::string& path, const sink_handle& sink) {
  const auto it = m_table.find(path);
  if (it == m_table.end()) return;
  const sink_set& sinks = *it->second;
  const auto at = position_of(sinks, sink);
  if (at == sinks.end() || *at != sink) return;
  if (sinks.size() == 1) {
    m_table.erase(it);
    return;
  }
  auto changed = std::make_shared<sink_set>(sinks);
  changed->erase(changed->begin() + (at - sinks.begin()));
  it->second = std::move(changed);
}

void notification_impl::collect(const std::string& changed_path, const element& value,
                                record_lists& out) const {
  const std::string_view changed(changed_path);
  // Every subscribed path that begins the changed one sorts at or before it,
  // so the walk goes backwards from there. Past a path that is no prefix, the
  // prefixes still to come begin the part that path shares with the changed
  // one, so the walk goes on from there.
  auto it = m_table.upper_bound(changed);
  while (it != m_table.begin()) {
    --it;
    const std::string_view subscribed(it->first);
    if (changed.starts_with(subscribed)) {
      out[it->first].emplace_back(std::string(changed.substr(subscribed.size())), value);
      continue;
    }
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(subscribed.begin(), subscribed.end(), changed.begin(), changed.end()).first -
        subscribed.begin());
    it = m_table.upper_bound(changed.substr(0, shared));
  }
}

void notification_impl::deliver(const record_lists& lists) const {
  for (const auto& [path, records] : lists) {
    const auto it = m_table.find(path);
    if (it == m_table.end()) continue;
    const std::shared_ptr<const sink_set> sinks = it->second;
    for (const sink_handle& sink : *sinks) sink->notify(records);
  }
}

}  // namespace qorjson
