/*
 * Declares the C record of host services and proves its binary layout while compiling. The entries
 * are function pointers and plain data pointers, reached by their fixed place after the version.
 * Work crosses the boundary as a run function, a delete function and a data pointer, and an
 * executor as an execute function with its context. The assertions at the end tie each entry to
 * its index, so an edit that moves one stops the build instead of breaking a module compiled
 * against the old layout.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The host function table: the one record through which a plug-in's copy of
// the runtime binds to the host's services. It crosses module boundaries, so
// its layout is fixed: a 32-bit version, then 29 eight-byte entries with no
// padding. Only plain C types appear in it.
extern "C" {

typedef void (*vopa_api_run_fn)(void* data);
typedef void (*vopa_api_del_fn)(void* data);
// thread_pool::post has this signature: ctx is the pool handle, and run, del and data become one
// runnable, which the pool runs and then deletes on a worker.
typedef void (*vopa_api_execute_fn)(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data);
typedef int (*vopa_api_socket_create_fn)(int family, int type, int protocol);
typedef int (*vopa_api_socket_close_fn)(int fd);

#pragma pack(push, 1)
// Packing keeps the first pointer at offset 4, directly after the version. With natural alignment
// on a 64-bit system, four bytes of padding would follow the version and shift every entry.
struct vopa_api_t {
  int32_t version;
  void (*vopa_lock)();                                       // 0
  void (*vopa_unlock)();                                     // 1
  void (*log_line)(const char* line);                        // 2
  void** netbuf_impl;                                        // 3
  // Has the signature of the x_relative_time hook, which relative_time() calls in place of its own
  // clock; the value is in milliseconds.
  long long (*relative_time)();                              // 4
  long long (*absolute_time)();                              // 5
  long long (*schedule_task)(long long time, int kind, int on_pool, vopa_api_run_fn run,
                             vopa_api_del_fn del, void* data);  // 6
  void (*cancel_task)(long long id);                         // 7
  int (*make_socket)(int family, int type, int protocol);    // 8
  int (*make_forbidden_socket)(int family, int type, int protocol);  // 9
  void (*remove_forbidden_socket)(int fd);                   // 10
  void (*drop_dead)();                                       // 11
  int (*rand)();                                             // 12
  // The address of an int rather than its value, so whoever holds the table reads the current
  // content.
  int* thread_startup_error;                                 // 13
  void (*enable_debug_dump)();                               // 14
  int (*find_iso639)(const char*, void (*)(void*, const char*), void*, void*, void*, void*,
                     void*, void*, int*);                    // 15
  // The variants with more parameters have entries of their own; adding a parameter to entry 8
  // would break callers compiled with its shorter signature.
  int (*make_socket2)(int family, int type, int protocol, vopa_api_socket_create_fn create);  // 16
  int (*make_forbidden_socket2)(int family, int type, int protocol,
                                vopa_api_socket_create_fn create);  // 17
  int (*make_socket3)(int family, int type, int protocol, vopa_api_socket_create_fn create,
                      vopa_api_socket_close_fn close);       // 18
  // Points to a variable that holds a function pointer, so it takes one more dereference than the
  // entries that are called directly.
  void (**final_crash_function)();                           // 19
  // Takes execute and ctx where entry 6 takes on_pool. thread_pool::as_executor supplies such a
  // pair, with ctx pointing at the handle itself, so that handle has to outlive the post.
  long long (*schedule_task_executor)(long long time, int kind, vopa_api_execute_fn execute,
                                      void* ctx, vopa_api_run_fn run, vopa_api_del_fn del,
                                      void* data);           // 20
  long long (*schedule_task2)(long long* id, long long time, int kind, int on_pool,
                              vopa_api_run_fn run, vopa_api_del_fn del, void* data);  // 21
  long long (*schedule_task_executor2)(long long* id, long long time, int kind,
                                       vopa_api_execute_fn execute, void* ctx,
                                       vopa_api_run_fn run, vopa_api_del_fn del,
                                       void* data);          // 22
  // Untyped here, so the compiler checks only the place of this entry and the next, not how they
  // are used.
  void* tztime_2_time_t;                                     // 23
  void* time_t_2_tztime;                                     // 24
  void (*vopa_lock_forbidden)(unsigned long long thread_id);  // 25
  long long (*absolute_system_time)();                       // 26
  void (*log_line2)(const char* line, unsigned long length);  // 27
  void* reserved;                                            // 28
};
#pragma pack(pop)

}  // extern "C"

namespace vopa {

// The version this host writes into its table.
constexpr int32_t api_version = 19;
constexpr int api_entry_count = 29;

// The 4 is the size of the version and the 8 that of one entry: index 5 lies at 4 + 40 = 44.
constexpr std::size_t api_entry_offset(int index) { return 4 + 8 * static_cast<std::size_t>(index); }

// 4 + 29 * 8 = 236. A build with 4-byte pointers fails here, as does an added or dropped entry.
static_assert(sizeof(vopa_api_t) == 236);
static_assert(offsetof(vopa_api_t, version) == 0);
// The size alone would not notice two entries changing places, so each one is also checked by name
// against its index.
static_assert(offsetof(vopa_api_t, vopa_lock) == api_entry_offset(0));
static_assert(offsetof(vopa_api_t, vopa_unlock) == api_entry_offset(1));
static_assert(offsetof(vopa_api_t, log_line) == api_entry_offset(2));
static_assert(offsetof(vopa_api_t, netbuf_impl) == api_entry_offset(3));
static_assert(offsetof(vopa_api_t, relative_time) == api_entry_offset(4));
static_assert(offsetof(vopa_api_t, absolute_time) == api_entry_offset(5));
static_assert(offsetof(vopa_api_t, schedule_task) == api_entry_offset(6));
static_assert(offsetof(vopa_api_t, cancel_task) == api_entry_offset(7));
static_assert(offsetof(vopa_api_t, make_socket) == api_entry_offset(8));
static_assert(offsetof(vopa_api_t, make_forbidden_socket) == api_entry_offset(9));
static_assert(offsetof(vopa_api_t, remove_forbidden_socket) == api_entry_offset(10));
static_assert(offsetof(vopa_api_t, drop_dead) == api_entry_offset(11));
static_assert(offsetof(vopa_api_t, rand) == api_entry_offset(12));
static_assert(offsetof(vopa_api_t, thread_startup_error) == api_entry_offset(13));
static_assert(offsetof(vopa_api_t, enable_debug_dump) == api_entry_offset(14));
static_assert(offsetof(vopa_api_t, find_iso639) == api_entry_offset(15));
static_assert(offsetof(vopa_api_t, make_socket2) == api_entry_offset(16));
static_assert(offsetof(vopa_api_t, make_forbidden_socket2) == api_entry_offset(17));
static_assert(offsetof(vopa_api_t, make_socket3) == api_entry_offset(18));
static_assert(offsetof(vopa_api_t, final_crash_function) == api_entry_offset(19));
static_assert(offsetof(vopa_api_t, schedule_task_executor) == api_entry_offset(20));
static_assert(offsetof(vopa_api_t, schedule_task2) == api_entry_offset(21));
static_assert(offsetof(vopa_api_t, schedule_task_executor2) == api_entry_offset(22));
static_assert(offsetof(vopa_api_t, tztime_2_time_t) == api_entry_offset(23));
static_assert(offsetof(vopa_api_t, time_t_2_tztime) == api_entry_offset(24));
static_assert(offsetof(vopa_api_t, vopa_lock_forbidden) == api_entry_offset(25));
static_assert(offsetof(vopa_api_t, absolute_system_time) == api_entry_offset(26));
static_assert(offsetof(vopa_api_t, log_line2) == api_entry_offset(27));
// The last entry starts at 4 + 8 * 28 = 228 and ends at 236, the size of the whole record.
static_assert(offsetof(vopa_api_t, reserved) == api_entry_offset(28));

}  // namespace vopa
