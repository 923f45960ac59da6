/*
 * Tracks downloads by id, so blocks of different ids may interleave. An entry lives from its start
 * until done or error removes it.
 */
#include "relay/translation_downloads.h"

#include <utility>

#include "log/fmt_dbg.h"

namespace vopa {

void translation_downloads::start(unsigned long long id, unsigned long long size) {
  download item;
  item.size = size;
  // A repeated start for an id replaces its entry, dropping the bytes gathered so far.
  m_downloads[id] = std::move(item);
  m_run.progress(i_upgrade_client::translations, size, 0);
}

void translation_downloads::data(unsigned long long id, const netbuf& bytes) {
  auto found = m_downloads.find(id);
  if (found == m_downloads.end()) {
    m_run.stop("invalid translation id");
    return;
  }
  download& item = found->second;
  item.received += static_cast<unsigned long long>(bytes.size());
  // With 10 bytes announced and 8 received, a block of 3 makes 11 and stops the run before it is
  // appended.
  if (item.received > item.size) {
    m_run.stop("invalid translation size");
    return;
  }
  item.bytes.append(bytes);
  m_run.progress(i_upgrade_client::translations, item.size, item.received);
}

void translation_downloads::done(unsigned long long id) {
  auto found = m_downloads.find(id);
  if (found == m_downloads.end()) {
    m_run.stop("invalid translation id");
    return;
  }
  // Taken out before the run is called, so the id is free again whatever the outcome.
  download item = std::move(found->second);
  m_downloads.erase(found);
  if (item.received != item.size) {
    m_run.stop("invalid translation size");
    return;
  }
  m_run.translations_packet(item.bytes);
}

void translation_downloads::error(unsigned long long id, const std::string& text) {
  fmt_dbg("upgrade").fmt_verbose("translation error: %1%", text);
  // Erasing an unknown id does nothing, so unlike data and done, an error without a start does not
  // stop the run.
  m_downloads.erase(id);
  m_run.translations_packet(netbuf());
}

}  // namespace vopa
