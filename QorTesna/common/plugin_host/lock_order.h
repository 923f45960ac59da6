#pragma once

// The order in which the plug-in host takes its locks. Code that holds one
// of them may take only those further down the list:
//
//   1. the base runtime's big lock (vopa::big_lock)
//   2. a session's recursive mutex (qor_tesna::session)
//   3. a session program interface's recursive mutex
//      (session_program_ifc_imp::mutex)
//   4. the document lock of the state tree and the configuration tree
//
// The session's downloader gets its callbacks under the big lock and takes
// the session mutex inside them. Code that holds the session mutex (or the
// program-interface mutex) and needs something guarded by the big lock
// therefore copies what it needs, leaves the mutex, and only then takes the
// big lock: a "pkt" arriving while update_pin_table holds the program
// interface's mutex would otherwise deadlock against it.
//
// Consequences kept throughout the host:
// - qor_tesna::session::channel() and is_connected() take the session mutex
//   and the registry lock; they are called before, never while, the
//   program interface's mutex is held.
// - Sends on the reliable channel take the big lock; they are made after
//   leaving the program interface's mutex.
// - Writing the state tree (plug-in status keys) takes the document lock,
//   last; watchers then run under it and must not call back into the host's
//   tables of another session.
// - Plug-in code called while a host lock is held (init and
//   set_remote_version under the program interface's mutex) may re-enter the
//   host on the same thread only: every host mutex is recursive, but a
//   plug-in that waits there for another thread deadlocks.
