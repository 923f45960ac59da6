#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "netbuf/netbuf.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_downloader.h"
#include "runtime/object.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "vopa-conn-qortesna/sr_downloader_sink.h"

namespace vopa {
class SRDownloader;
}

namespace qor_tesna {

class session;
class plugins_i;

// The session's receiver of the relay's ticketed downloads of plug-in
// packages: starts the download the loading pass asks for, gathers the
// bytes into the definition, shows the progress at "plugins_dl.<n>" and
// "plugins_dl.all" in the session's configuration tree, and hands every
// ended download back to the session's plug-in manager.
//
// Bytes of a download that broke with "Connection broken" are kept per full
// name, so the next download of that package asks only for the rest.
//
// A base of the session; the pointers lead into the owning session, which
// outlives this part of itself. Every field is guarded by the session's
// recursive mutex. The sink operations run under the big lock, take the
// session mutex and never wait on the plug-in executor.
class downloader : public vopa::SRDownloaderSink, public plugin_downloader {
 public:
  struct dl_item {
    std::uint32_t id = 0;  // the download number; 0 for no item
    vopa::refc_obj<plugin_def> def;
    std::uint64_t total = 0;    // the announced "size"
    std::uint64_t current = 0;  // bytes held so far, kept ones included
  };

  downloader(session* owner, vopa::rec_mutex* mutex, vopa::object<vopa::SRDownloader>* service,
             std::unique_ptr<plugins_i>* plugins);

  // Starts the download of def's "download_ticket" from the bytes kept for
  // its full name. Throws when "size" is not a plain decimal number of at
  // most max_download_size, when the kept bytes exceed it, or when the session has
  // no download service; nothing is registered then.
  void start_download(plugin_def& def) override;

  // vopa::SRDownloaderSink; none lets an error out.
  void download_packet(std::string ticket, const vopa::netbuf& data) override;
  void download_error(std::string ticket, std::string text) override;
  void download_cancelled(std::string ticket) override;
  void download_complete(std::string ticket) override;

 private:
  // Publishes the ticket's progress (only the total one for a ticket that
  // is not running). Total, full name and name are repeated on every event,
  // since each publication replaces the whole map at its key.
  void notify(const std::string& ticket);
  // Forgets the ticket, cancels it at the service and erases its progress.
  void remove_download(const std::string& ticket);
  // Sets the result on the ticket's definition and hands it to the manager;
  // under the mutex. Returns false for a ticket that is not running.
  bool hand_back(const std::string& ticket, std::int32_t result);

  session* const m_session;
  vopa::rec_mutex* const m_mutex;
  vopa::object<vopa::SRDownloader>* const m_service;
  std::unique_ptr<plugins_i>* const m_plugins;

  std::uint32_t m_next_id = 1;
  std::uint64_t m_total_all = 0;
  std::uint64_t m_current_all = 0;
  std::map<std::string, dl_item> m_items;
  // Full name -> bytes kept from a download broken off with "Connection
  // broken".
  std::map<std::string, vopa::netbuf> m_partial;
};

}  // namespace qor_tesna
