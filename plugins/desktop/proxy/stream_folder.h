#pragma once

#include <string>

namespace desktop {

// The socket folder of one stream: a new folder of its own (mode 0700, a
// unique name) inside the private socket folder, so that the endpoints of
// streams that start at the same time in one process never meet, and
// nothing of a stream is left once it is removed.
class stream_folder {
 public:
  // Creates the folder inside `parent`; throws vopa::exception
  // ("stream_folder" as system error) when it cannot.
  explicit stream_folder(const std::string& parent);
  // Removes it (see remove).
  ~stream_folder();
  stream_folder(const stream_folder&) = delete;
  stream_folder& operator=(const stream_folder&) = delete;

  const std::string& path() const { return m_path; }

  // Deletes the socket files left in the folder (an endpoint whose process
  // was killed leaves its own) and the folder itself; failures are ignored.
  void remove();

 private:
  std::string m_path;
};

}  // namespace desktop
