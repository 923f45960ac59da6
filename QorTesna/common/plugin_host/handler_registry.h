#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin_abi/refc_obj.h"
#include "runtime/rec_mutex.h"

namespace qor_tesna::plugin_v4 {

// The process-wide table of state-call handlers: exact keys and key
// prefixes (wildcards), each a full key of the state tree mapped to the
// handler and the length of the registering node's root within that key.
// Handler is a counted interface of another module.
//
// The recursive mutex is held only while the tables are read or changed,
// never while a handler runs; references dropped by a change are given back
// after it is left, since a handler's release may call into the tree.
template <class Handler>
class handler_registry {
 public:
  using handle = vopa_abi::refc_obj<Handler>;

  // The handlers one node registered, by full key; changed only under the
  // registry's mutex.
  struct own_handlers {
    std::map<std::string, handle> exact;
    std::map<std::string, handle> wildcard;
  };

  struct found {
    handle handler;  // empty when no handler takes the key
    std::size_t root_length = 0;
  };

  // False when the key already has a handler of that kind.
  bool add(own_handlers& own, const std::string& full, std::size_t root_length,
           const handle& handler, bool wildcard) {
    handle replaced;
    {
      vopa::rec_lock lock(m_mutex);
      table& registered = wildcard ? m_wildcard : m_exact;
      if (registered.count(full)) return false;
      handle& slot = (wildcard ? own.wildcard : own.exact)[full];
      replaced = std::exchange(slot, handler);
      registered.emplace(full, entry{handler, root_length});
    }
    return true;
  }

  // False when the key has no handler of that kind or another one.
  bool remove(own_handlers& own, const std::string& full, const Handler* handler,
              bool wildcard) {
    std::vector<handle> dropped;
    {
      vopa::rec_lock lock(m_mutex);
      if (!take(wildcard ? m_wildcard : m_exact, full, handler, dropped)) return false;
      auto& mine = wildcard ? own.wildcard : own.exact;
      if (auto it = mine.find(full); it != mine.end()) {
        dropped.push_back(std::move(it->second));
        mine.erase(it);
      }
    }
    return true;
  }

  // The handler of a full key: the exact one, else the wildcard walk in
  // ascending key order, where every key that is a string prefix of the
  // full key replaces the one taken before and, once one is taken, the
  // first key that is not a prefix ends the walk. Keys above the full key
  // are never its prefixes, so the walk stops there too.
  found find(const std::string& full) const {
    vopa::rec_lock lock(m_mutex);
    if (auto it = m_exact.find(full); it != m_exact.end()) {
      return {it->second.handler, it->second.root_length};
    }
    found taken;
    for (auto it = m_wildcard.begin(); it != m_wildcard.end() && it->first <= full; ++it) {
      if (full.compare(0, it->first.size(), it->first) == 0) {
        taken = {it->second.handler, it->second.root_length};
      } else if (taken.handler) {
        break;
      }
    }
    return taken;
  }

  // Unregisters everything a node registered, skipping keys that another
  // registration has taken over since.
  void clear(own_handlers& own) {
    std::vector<handle> dropped;
    {
      vopa::rec_lock lock(m_mutex);
      own_handlers mine = std::exchange(own, {});
      for (auto& [full, handler] : mine.exact) {
        take(m_exact, full, handler.get_or_null(), dropped);
        dropped.push_back(std::move(handler));
      }
      for (auto& [full, handler] : mine.wildcard) {
        take(m_wildcard, full, handler.get_or_null(), dropped);
        dropped.push_back(std::move(handler));
      }
    }
  }

 private:
  struct entry {
    handle handler;
    std::size_t root_length;
  };
  using table = std::map<std::string, entry>;  // ordered bytewise

  // Moves the entry of `full` into `dropped` when it holds `handler`.
  static bool take(table& registered, const std::string& full, const Handler* handler,
                   std::vector<handle>& dropped) {
    auto it = registered.find(full);
    if (it == registered.end() || it->second.handler.get_or_null() != handler) return false;
    dropped.push_back(std::move(it->second.handler));
    registered.erase(it);
    return true;
  }

  mutable vopa::rec_mutex m_mutex;
  table m_exact;
  table m_wildcard;
};

}  // namespace qor_tesna::plugin_v4
