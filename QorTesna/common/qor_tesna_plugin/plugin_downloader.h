#pragma once

namespace qor_tesna {

class plugin_def;

// What the loading pass asks of the session's downloader: fetch the package
// of a wanted plug-in that has no usable local copy. The session's own
// downloader implements it, so it lies below the session. Called on the
// plug-in executor's thread.
class plugin_downloader {
 public:
  virtual ~plugin_downloader() = default;

  // Starts the download of def's package (its "download_ticket" and "size");
  // the download reports back through the definition's download fields.
  // Throws when the download cannot start (no download service, a size
  // smaller than the bytes already kept).
  virtual void start_download(plugin_def& def) = 0;
};

}  // namespace qor_tesna
