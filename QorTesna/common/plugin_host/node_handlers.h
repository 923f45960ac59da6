#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fmt.h"
#include "json/dom.h"
#include "plugin_host/handler_mirror.h"
#include "plugin_host/handler_registry.h"
#include "plugin_host/state_log.h"

namespace qor_tesna::plugin_v4 {

// The call handlers of one node of the state tree: registrations under the
// node's root in the process-wide registry, and the dispatch of a call on a
// key to the handler that takes it. The node's registrations end with it;
// their mirror keys stay in the tree.
template <class Handler>
class node_handlers {
 public:
  using registry_type = handler_registry<Handler>;

  // Sites named in the log line of an exception a handler lets out.
  static constexpr int site_handler = 1;
  static constexpr int site_missing = 2;

  node_handlers(std::string root, registry_type& registry)
      : m_root(std::move(root)), m_registry(registry) {}
  ~node_handlers() {
    m_registry.clear(m_own);
    state_log("cleared");
  }
  node_handlers(const node_handlers&) = delete;
  node_handlers& operator=(const node_handlers&) = delete;

  // Registers (add) or removes the handler of the key below the root, exact
  // or as a prefix (wildcard), and mirrors it under "callbacks". 0, or 1
  // when the key already has a handler of the kind or (removing) not this
  // one.
  std::int32_t manage(const std::string& key, Handler* handler, bool add, bool wildcard) {
    const std::string full = qorjson::prefix_path(m_root, key);
    state_log(vopa::format("handler \"%1%%3%\" %2%", full, add ? "add" : "del",
                           wildcard ? "*" : ""));
    bool done = add ? (handler &&
                       m_registry.add(m_own, full, full.size() - key.size(),
                                      typename registry_type::handle(handler), wildcard))
                    : m_registry.remove(m_own, full, handler, wildcard);
    if (!done) {
      state_log("failed");
      return 1;
    }
    if (add) {
      handler_mirror_write(full, wildcard);
    } else {
      handler_mirror_erase(full, wildcard);
    }
    return 0;
  }

  // Offers a call on the key below the root to its handler, as
  // call(handler, key) -> 0 when taken, with the key as the registering
  // node sees it; without a handler, and with fallback, to the missing
  // handler (may be null) with the full key. True when one took it; false
  // after logging "no handler for". Runs on the calling thread without the
  // registry's lock; an exception from the call is logged and passed on.
  template <class Call>
  bool dispatch(const std::string& key, bool fallback, Handler* missing, Call&& call) {
    const std::string full = qorjson::prefix_path(m_root, key);
    typename registry_type::found taken = m_registry.find(full);
    if (taken.handler) {
      if (guarded(site_handler, call, *taken.handler.get(), full.substr(taken.root_length)) == 0)
        return true;
    } else if (missing && fallback) {
      state_log(vopa::format("missing handler for %1%", full));
      if (guarded(site_missing, call, *missing, full) == 0) return true;
    }
    state_log(vopa::format("no handler for %1%", full));
    return false;
  }

  const std::string& root() const { return m_root; }

 private:
  template <class Call>
  static std::int32_t guarded(int site, Call& call, Handler& handler, const std::string& key) {
    try {
      return call(handler, key);
    } catch (...) {
      state_log_escaped(site);
      throw;
    }
  }

  const std::string m_root;
  registry_type& m_registry;
  typename registry_type::own_handlers m_own;
};

}  // namespace qor_tesna::plugin_v4
