/*
 * Runs plug-in package downloads by ticket. start_download moves kept bytes back into the
 * definition, asks the service for the rest and registers the ticket; packets then append to the
 * definition's buffer and raise the counters. Each of the three endings goes through hand_back
 * first and remove_download second, because hand_back finds the definition through the entry that
 * remove_download erases. The item table, kept bytes and totals are shared under the session's
 * recursive mutex, which lets notify lock again while download_packet holds it.
 */
#include "session/downloader.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "qor_tesna_plugin/download_size.h"
#include "runtime/notify_sink.h"
#include "session/plugins_i.h"
#include "session/session.h"
#include "vopa-conn-qortesna/sr_downloader.h"

namespace qor_tesna {
namespace {

void log(const std::string& text) { vopa::errlog("downloader").log(0, text); }

std::string value_of(const plugin_def& def, const std::string& key) {
  const auto it = def.values.find(key);
  return it == def.values.end() ? std::string() : it->second;
}

// Runs before the kept bytes are moved, so a refused size leaves them in m_partial for a later
// try. The error quotes at most 32 characters of the outside text.
std::uint64_t announced_size(const plugin_def& def) {
  const std::optional<std::uint64_t> size = plugin_download_size(def.values);
  if (!size) throw vopa::exception("download size \"" + value_of(def, "size").substr(0, 32) + "\" refused");
  return *size;
}

}  // namespace

downloader::downloader(session* owner, vopa::rec_mutex* mutex, vopa::object<vopa::SRDownloader>* service,
                       std::unique_ptr<plugins_i>* plugins)
    : m_session(owner), m_mutex(mutex), m_service(service), m_plugins(plugins) {}

void downloader::start_download(plugin_def& def) {
  const std::string ticket = value_of(def, "download_ticket");
  const std::uint64_t total = announced_size(def);
  const std::string full_name = def.full_name();

  std::uint64_t skip = 0;
  std::uint32_t id = 0;
  vopa::object<vopa::SRDownloader> service;
  {
    vopa::rec_lock hold(*m_mutex);
    // operator[] creates an empty entry when nothing is kept, so the swap covers both cases: the
    // buffer ends up with the kept bytes or empty, and skip is its size. Whatever the buffer held
    // before goes away with the erased entry.
    vopa::netbuf& kept = m_partial[full_name];
    def.download_buffer.swap(kept);
    m_partial.erase(full_name);
    skip = static_cast<std::uint64_t>(def.download_buffer.size());
    def.download_resumed = skip > 0;
    id = m_next_id++;
    service = *m_service;
  }
  log(vopa::format("downloading plugin %1% (skip:%2%)", full_name, skip));
  if (!service) throw vopa::exception::function("download");
  service->download(ticket, total, skip);
  {
    vopa::rec_lock hold(*m_mutex);
    // The kept bytes count as progress from the start. With a total of 1000 and 400 kept, the item
    // begins at 400 of 1000, and the same amounts join the overall counters.
    m_items[ticket] = dl_item{id, vopa::refc_obj<plugin_def>(&def), total, skip};
    m_total_all += total;
    m_current_all += skip;
  }
  notify(ticket);
}

void downloader::notify(const std::string& ticket) {
  std::map<std::string, std::string> item_map, all_map;
  std::uint32_t id = 0;
  {
    vopa::rec_lock hold(*m_mutex);
    const auto it = m_items.find(ticket);
    // An unknown ticket yields a default item with id 0, so the per-download map is not published
    // below, only the overall one.
    const dl_item item = it == m_items.end() ? dl_item{} : it->second;
    id = item.id;
    item_map["current"] = std::to_string(item.current);
    item_map["total"] = std::to_string(item.total);
    if (item.id && item.def) {
      item_map["full_name"] = item.def->full_name();
      item_map["name"] = item.def->get_name();
    }
    all_map["current"] = std::to_string(m_current_all);
    all_map["total"] = std::to_string(m_total_all);
  }
  const vopa::refc_obj<configuration_i> config = m_session->config();
  if (!config) return;
  if (id) config->set_map("plugins_dl." + std::to_string(id), item_map);
  config->set_map("plugins_dl.all", all_map);
}

void downloader::remove_download(const std::string& ticket) {
  std::string key;
  vopa::object<vopa::SRDownloader> service;
  {
    vopa::rec_lock hold(*m_mutex);
    const auto it = m_items.find(ticket);
    if (it != m_items.end()) {
      // Takes out exactly what this item added: after 400 kept bytes and a packet of 100, the
      // totals drop by 1000 and 500. Other running downloads keep their share.
      m_total_all -= it->second.total;
      m_current_all -= it->second.current;
      key = "plugins_dl." + std::to_string(it->second.id);
      m_items.erase(it);
    }
    service = *m_service;
  }
  // The relay may still be streaming (an overrun): ask it to stop. A dead
  // service cannot be told and needs no telling.
  vopa::notify_sink("downloader", [&] {
    if (service) service->cancel(ticket);
  });
  const vopa::refc_obj<configuration_i> config = m_session->config();
  if (config && !key.empty()) config->erase(key);
  // The ticket is gone by now, so this publishes just the reduced overall progress and does not
  // recreate the erased key.
  notify(ticket);
}

// The callers pass 1 for complete, -1 for cancelled and -2 for an error. The buffer must already
// be in its final state, since the manager gets the definition here.
bool downloader::hand_back(const std::string& ticket, std::int32_t result) {
  const auto it = m_items.find(ticket);
  if (it == m_items.end()) return false;
  const dl_item& item = it->second;
  item.def->download_result = result;
  (*m_plugins)->plugins_prepare_download(item.def);
  return true;
}

void downloader::download_packet(std::string ticket, const vopa::netbuf& data) {
  vopa::notify_sink("downloader", [&] {
    log(vopa::format("got %1%", data.size()));
    vopa::rec_lock hold(*m_mutex);
    const auto it = m_items.find(ticket);
    // Bytes for a ticket that is not registered are dropped and leave the counters alone.
    if (it != m_items.end()) {
      it->second.def->download_buffer.append(data);
      it->second.current += static_cast<std::uint64_t>(data.size());
      m_current_all += static_cast<std::uint64_t>(data.size());
    }
    notify(ticket);
  });
}

void downloader::download_error(std::string ticket, std::string text) {
  vopa::notify_sink("downloader", [&] {
    {
      vopa::rec_lock hold(*m_mutex);
      const auto it = m_items.find(ticket);
      if (it != m_items.end()) {
        plugin_def& def = *it->second.def;
        const std::string full_name = def.full_name();
        if (text == "Connection broken") {
          // The swap moves the received bytes into m_partial, and the clear then drops what the
          // old entry held. The definition goes back empty, and the next start_download for this
          // full name resumes from the kept bytes.
          def.download_buffer.swap(m_partial[full_name]);
          def.download_buffer.clear();
        } else {
          // After any other error the next attempt starts from zero.
          m_partial.erase(full_name);
          def.download_buffer.clear();
        }
        def.error_text = text;
        hand_back(ticket, -2);
      }
    }
    remove_download(ticket);
  });
}

void downloader::download_cancelled(std::string ticket) {
  vopa::notify_sink("downloader", [&] {
    {
      vopa::rec_lock hold(*m_mutex);
      const auto it = m_items.find(ticket);
      // A cancelled download keeps nothing for later: its bytes are cleared without going to
      // m_partial.
      if (it != m_items.end()) it->second.def->download_buffer.clear();
      hand_back(ticket, -1);
    }
    remove_download(ticket);
  });
}

void downloader::download_complete(std::string ticket) {
  vopa::notify_sink("downloader", [&] {
    {
      vopa::rec_lock hold(*m_mutex);
      hand_back(ticket, 1);
    }
    remove_download(ticket);
  });
}

}  // namespace qor_tesna
