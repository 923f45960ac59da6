#pragma once

#include "crash/crash_context.h"

namespace vopa {

// The crash writers, called by the crash handler in its crash sequence. Both
// run with the fault in progress: they allocate nothing, take no lock, use no
// stdio and touch only the memory in context->buffers; every message goes to
// standard error with write(2). Each file is created with O_EXCL and mode
// 0600, so a leftover file of the same name is never overwritten. Lines are
// formatted on the stack: run them on a signal stack of at least 64 KiB.

// Writes the text crash report (every thread's back trace, then the loaded
// images) to `report` and the crashed thread's block alone to
// `short_report`; a null path skips that file. `thread` is the kernel thread
// id of the crashed thread (normally context->crashed_thread). Registers come
// from `context` (see crash_context); a thread without saved registers is
// written as "registers unavailable". `exception`, `code` and `address` are
// accepted and not written. Returns 0, an errno code, or -1 (no context or
// buffers, or an image whose header is not ELF).
int VopaCrashDump(const char* report, const char* short_report, unsigned thread,
                  const crash_context* context, int exception, int code, int address);

// Writes an ELF core file of the whole process to `path`: one PT_LOAD per
// readable mapping (not those excluded from dumps), and a PT_NOTE with
// NT_PRPSINFO, NT_AUXV, NT_FILE and, per thread with saved registers (the
// crashed thread first), NT_PRSTATUS and NT_FPREGSET. Returns 0 or the
// failing code; a file that fails half-way is removed.
int VopaCoreDump(const char* path, const crash_context* context);

}  // namespace vopa
