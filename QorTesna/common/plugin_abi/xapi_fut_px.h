#pragma once

#include "json/element.h"
#include "plugin_abi/xapi_fut.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/ptask.h"

namespace vopa {

// Hands the outcome of a local future to a future view from another module:
// when src completes, a task on ex copies its value or exception into dst.
// Returns at once; with src already complete and an immediate executor the
// copy happens during the call.
void px(const executor& ex, const xapi_fut<qorjson::element>& dst, const fut<qorjson::element>& src);

// The task behind px: it keeps a copy of dst and a reference to src, waits
// for src and runs once on its executor.
class pxtask1 final : public ptask_void {
 public:
  pxtask1(const executor& ex, const xapi_fut<qorjson::element>& dst, const fut<qorjson::element>& src);

  // src failed: its record is gone with the completion; the run still
  // copies the exception.
  void remove_notify() override;
  void run() override;

 private:
  xapi_fut<qorjson::element> m_dst;
  fut<qorjson::element> m_src;
};

}  // namespace vopa
