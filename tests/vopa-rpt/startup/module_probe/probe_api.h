#pragma once

#include "runtime/vopa_api.h"

// A loadable library with its own copy of the runtime, for tests that need a
// module other than the test program itself. Each copy of the library file
// that is loaded is a fresh module.
extern "C" {

struct probe_report {
  char error[256];  // the text of the exception that stopped the start
  // What each table entry's service is bound to in the probe's copy, by
  // entry index; null where the copy keeps its own (the log sinks, entries
  // 2 and 27, are seen through the lines they receive instead).
  void* bound[29];
  // The byte-buffer implementation table the copy uses.
  void** netbuf_table;
  // Entry points into the probe's copy, usable once it started.
  void (*log)(const char* area, const char* text);
  void (*flush)();
  // A buffer made by the copy, handed over as its plain handle.
  void* (*make_buffer)(const char* text);
  // Starts the probe's runtime once more; 1 and the text in error when it
  // throws, as it must.
  int (*start_again)(char* error, int size);
};

typedef int (*probe_start_fn)(vopa_api_t* table, int profile,
                              void (*own_sink)(const char*, unsigned long), probe_report* report);

// Installs own_sink (when given) as the copy's log sink, then starts the
// copy's runtime with the table and profile. 0 on success, 1 on failure.
int vopa_probe_start(vopa_api_t* table, int profile, void (*own_sink)(const char*, unsigned long),
                     probe_report* report);
}
