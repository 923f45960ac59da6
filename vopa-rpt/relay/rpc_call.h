#pragma once

#include <map>
#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "runtime/fut.h"
#include "runtime/rec_mutex.h"

namespace vopa {

// Pairs replies with requests on a channel that carries many calls at once.
// Each request gets a 64-bit call id appended as its last field; the peer
// sends the id back as the last field of its reply, and the table completes
// that call's future with whatever precedes the id. The table neither frames,
// sends nor receives: its owner builds the request, hands it to add(), sends
// it, and hands each received reply packet to received().
//
// The counter and the map are guarded by the owner's recursive mutex, given
// at construction and kept alive for the table's life. Futures are completed
// only after that mutex is released, because their continuations may take it.
class rpc_call {
 public:
  explicit rpc_call(rec_mutex* mutex);
  rpc_call(const rpc_call&) = delete;
  rpc_call& operator=(const rpc_call&) = delete;
  // Pending calls fail with "clearing".
  virtual ~rpc_call();

  // Registers a new call under the next id (1 for the first call of a table,
  // never reused, not reset by clean) and appends that id to the request.
  // `id` (when given) receives the id.
  fut<netbuf> add(netbuf& request, unsigned long long* id = nullptr);

  // Takes the id from the end of the reply. An unknown id (never issued,
  // already answered or cleaned) drops the reply. A known id completes its
  // call: with the rest of the reply, or, when nothing precedes the id, with
  // a default exception (text ":"). A reply too short for an id throws the
  // packet reader's exception and changes nothing.
  void received(netbuf& reply);

  // Fails the one call `id` with `reason` (when it is still pending): its
  // request could not be sent.
  void fail(unsigned long long id, const exception& reason);

  // Empties the table and fails every call taken out, lowest id first, with
  // exception(reason).
  void clean(const std::string& reason);

 private:
  unsigned long long m_next_id = 1;
  std::map<unsigned long long, fut<netbuf>> m_pending;
  rec_mutex* m_mutex;
};

}  // namespace vopa
