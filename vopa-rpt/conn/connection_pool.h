#pragma once

#include "runtime/thread_pool.h"

namespace vopa {

// Creates the shared worker pool of the transport selection unless it exists:
// at most 24 workers on machines with fewer than 6 hardware threads, else 4
// per hardware thread; idle workers end after 5000 ms. Runs under the big lock.
void init_netmt_connections();

// The transport selection's module initialiser; creates the shared pool.
void init_conn_at_();

// The shared pool; null until init_netmt_connections has run. Needs no big
// lock, so listener threads may ask.
const thread_pool* netmt_connections();

// The pool's worker limit for a machine with `hardware_threads` threads.
int netmt_connections_limit(unsigned hardware_threads);

}  // namespace vopa
