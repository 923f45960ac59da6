#include "jpeg/jpeg_error_trap.h"

#include <cstddef>

#include "log/errlog.h"

namespace jorm {
namespace {

jpeg_error_trap& trap_of(j_common_ptr info) {
  // The manager is the trap's first member, so its address is the trap's.
  return *reinterpret_cast<jpeg_error_trap*>(info->err);
}

[[noreturn]] void leave(j_common_ptr info) {
  jpeg_error_trap& trap = trap_of(info);
  info->err->format_message(info, trap.message);
  std::longjmp(trap.jump, 1);
}

// libjpeg would print to standard error; its warnings go to the debug log.
void note(j_common_ptr info) {
  jpeg_error_trap& trap = trap_of(info);
  info->err->format_message(info, trap.message);
  vopa::errlog("jpeg_dbg").log(1, trap.message);
}

}  // namespace

jpeg_error_mgr* jpeg_error_trap::install() {
  jpeg_std_error(&manager);
  manager.error_exit = leave;
  manager.output_message = note;
  return &manager;
}

static_assert(offsetof(jpeg_error_trap, manager) == 0);

}  // namespace jorm
