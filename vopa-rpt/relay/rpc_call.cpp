/*
 * Keeps unanswered calls in a map by id and completes each one after taking it out. received, fail
 * and clean all remove the entry under the mutex first, so whichever gets there first completes
 * the call and the others no longer find it.
 */
#include "relay/rpc_call.h"

#include <utility>

#include "packet/packet.h"

namespace vopa {

namespace {

// Completes a call taken out of the table. A future that something else
// completed already cannot take a second result; that is not the reply's
// fault, so it is dropped.
void settle(const fut<netbuf>& call, netbuf& payload) {
  try {
    if (payload.empty())
      call.set_exception(exception());
    else
      call.set(std::move(payload));
  } catch (const exception&) {
    // If the future refused the result, this tries to fail the call instead; a second refusal is
    // ignored.
    try {
      call.set_exception(exception());
    } catch (const exception&) {
    }
  }
}

void fail_quietly(const fut<netbuf>& call, const exception& reason) {
  try {
    call.set_exception(reason);
  } catch (const exception&) {
  }
}

}  // namespace

rpc_call::rpc_call(rec_mutex* mutex) : m_mutex(mutex) {}

rpc_call::~rpc_call() { clean("clearing"); }

fut<netbuf> rpc_call::add(netbuf& request, unsigned long long* id) {
  fut<netbuf> call;
  unsigned long long taken;
  {
    rec_lock lock(*m_mutex);
    taken = m_next_id++;
    // The entry exists before the request leaves this method with its id, so a reply cannot arrive
    // ahead of it.
    m_pending.emplace(taken, call);
  }
  vopa_packet<unsigned long long>::push(request, taken);
  if (id) *id = taken;
  return call;
}

void rpc_call::received(netbuf& reply) {
  unsigned long long id = 0;
  vopa_packet<unsigned long long>::pop(reply, id);
  fut<netbuf> call;
  {
    rec_lock lock(*m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    call = std::move(it->second);
    m_pending.erase(it);
  }
  settle(call, reply);
}

void rpc_call::fail(unsigned long long id, const exception& reason) {
  fut<netbuf> call;
  {
    rec_lock lock(*m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    call = std::move(it->second);
    m_pending.erase(it);
  }
  fail_quietly(call, reason);
}

void rpc_call::clean(const std::string& reason) {
  std::map<unsigned long long, fut<netbuf>> taken;
  {
    rec_lock lock(*m_mutex);
    // The swap empties the table in one step. A call added by a continuation during the loop below
    // lands in the fresh table and is not failed by this clean.
    taken.swap(m_pending);
  }
  const exception e(reason);
  for (auto& [id, call] : taken) fail_quietly(call, e);
}

}  // namespace vopa
