#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "runtime/object.h"
#include "ioloop/native_select.h"
#include "ioloop/rpt_module_sink.h"

// One socket of the selector: who is told when it is ready, and what to wait
// for.
struct sock_data {
  static constexpr std::int32_t wait_read = 4;
  static constexpr std::int32_t wait_write = 2;

  vopa::object<rptModuleSink> sink;
  std::int32_t flags = 0;  // wait_read | wait_write
};

// The sockets of the global socket I/O loop's selector and the descriptors to
// serve in the next pass besides those poll reports. Used under the big lock.
struct socket_table {
  std::map<int, sock_data> sockets;
  std::set<int> pending;

  // Refills the wait set: the wake pipe, then one entry per socket in
  // ascending descriptor order.
  void fill(native_select& wait) const;

  // Serves the pending descriptors (pending becomes empty) and those the
  // last poll of wait reported, each once, in a random order so that no
  // descriptor is always served first. Descriptors without a table entry
  // (the wake pipe, a socket removed meanwhile) are skipped; a sink's
  // exception is swallowed.
  void dispatch(const native_select& wait);
};
