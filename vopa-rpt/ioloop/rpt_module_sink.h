#pragma once

// The receiver registered with the global socket I/O loop for one socket
// (rpt/rpt_module.h). Held through vopa::object handles.
class rptModuleSink {
 public:
  virtual ~rptModuleSink() = default;
  // The socket became ready (or is served again from the pending set). Runs
  // on the loop's thread with the big lock held; exceptions are swallowed.
  virtual void socket_ready(int descriptor) = 0;
};
