#pragma once

#include <map>
#include <string>

#include "netbuf/netbuf.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "runtime/semaphore.h"

namespace vopa {

// The outstanding calls of one line RPC endpoint, by call number. A call is
// pending from add() until exactly one of result(), cancel() or clear()
// settles it; settling wakes its waiter and removes it from the table.
class rpcCalls {
 public:
  // One call, shared by the table and the caller that waits for it.
  class rpcCall_i : public virtual refc_obj_class {
   public:
    explicit rpcCall_i(unsigned long long number);

    unsigned long long number() const { return m_number; }

    // Waits for the result: without limit for a null timeout, else at most
    // *timeout seconds, after which it throws the function exception "wait".
    // A failed call throws a vopa::exception whose text is the reason
    // ("cleared", "error" or "timeout"). Only one wait can succeed.
    netbuf wait(long* timeout);

   private:
    friend class rpcCalls;

    unsigned long long m_number;
    semaphore m_done{0, 0};  // posted once, when the result is set
    netbuf m_result;
    bool m_error = false;
  };
  using call = refc_obj<rpcCall_i>;

  // A new call under the next number (1, 2, ...), entered in the table.
  call add();
  // Settles a pending call with `data` (taken by swapping) and returns true;
  // false when the number is not pending.
  bool result(unsigned long long number, netbuf& data, bool error);
  // Fails a pending call with `text` as its reason.
  bool cancel(unsigned long long number, const std::string& text);
  // Fails every pending call with "cleared".
  void clear();

 private:
  rec_mutex m_lock;
  std::map<unsigned long long, call> m_calls;
  unsigned long long m_next = 1;
};

}  // namespace vopa
