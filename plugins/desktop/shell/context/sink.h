#pragma once

#include <string>

#include "transport/sink_i.h"

namespace desktop {

// The receiver of one stream number on a desktop socket: a stream runner on
// the sharing side, a view runner on the viewing side, or the recording
// wrapper around one. Besides the stream's bytes it takes the socket's named
// words (ioctl: settings and the peer's commands, the runner's vocabulary)
// and the start of the stream.
class sink : public jorm::sink_i {
 public:
  ~sink() override = default;
  // Always answers a string; the runners answer "".
  virtual std::string ioctl(const std::string& name, const std::string& value) = 0;
  virtual void start() = 0;
};

}  // namespace desktop
