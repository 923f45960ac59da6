#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace jorm {

// libjpeg's error manager with an error exit that jumps back to the frame
// that armed it: libjpeg's frames are C and must never be left by a C++
// exception. Every call into libjpeg runs inside JORM_JPEG_TRY, and the
// failure branch throws once libjpeg's frames are gone:
//
//   if (JORM_JPEG_FAILED(trap)) { ...clean up; throw vopa::exception(...); }
//   jpeg_read_header(&cinfo, TRUE);
//
// The frame that arms the trap must hold no object with a destructor that
// the jump would skip, and must not return before the guarded calls end.
struct jpeg_error_trap {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  // libjpeg's text of the last error or warning, for the debug log.
  char message[JMSG_LENGTH_MAX] = {};

  // Installs the manager into a compressor's or decompressor's err field.
  jpeg_error_mgr* install();
};

}  // namespace jorm

#define JORM_JPEG_FAILED(trap) (setjmp((trap).jump) != 0)
