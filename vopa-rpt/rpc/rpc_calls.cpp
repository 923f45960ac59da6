/*
 * Matches results to waiting callers by call number. The table is changed only under the lock,
 * while a waiter blocks on its call's own semaphore without holding it, so results can be
 * delivered meanwhile.
 */
#include "rpc/rpc_calls.h"

#include <utility>

#include "base/exception.h"

namespace vopa {

rpcCalls::rpcCall_i::rpcCall_i(unsigned long long number) : m_number(number) {}

netbuf rpcCalls::rpcCall_i::wait(long* timeout) {
  if (!timeout)
    m_done.wait();
  else if (!m_done.wait(*timeout))
    throw exception::function("wait");
  // The post that woke us was made after the result was stored.
  if (m_error) throw exception(m_result.to_string());
  netbuf result;
  result.swap(m_result);
  return result;
}

rpcCalls::call rpcCalls::add() {
  rec_lock lock(m_lock);
  call c(new rpcCall_i(m_next++));
  m_calls.emplace(c->number(), c);
  return c;
}

bool rpcCalls::result(unsigned long long number, netbuf& data, bool error) {
  // Declared outside the locked block, so the table's handle is released only after the lock is.
  call settled;
  {
    rec_lock lock(m_lock);
    auto it = m_calls.find(number);
    // The first outcome stands: a later one finds no entry and leaves data untouched.
    if (it == m_calls.end()) return false;
    settled = std::move(it->second);
    m_calls.erase(it);
    settled->m_result.swap(data);
    settled->m_error = error;
    settled->m_done.post();
  }
  return true;
}

bool rpcCalls::cancel(unsigned long long number, const std::string& text) {
  netbuf reason = netbuf::from_string(text);
  return result(number, reason, true);
}

void rpcCalls::clear() {
  rec_lock lock(m_lock);
  for (auto& [number, c] : m_calls) {
    c->m_result = netbuf::from_string("cleared");
    c->m_error = true;
    c->m_done.post();
  }
  // The waiters' own handles keep their calls alive after this.
  m_calls.clear();
}

}  // namespace vopa
