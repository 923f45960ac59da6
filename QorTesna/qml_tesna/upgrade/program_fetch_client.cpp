/*
 * Supplies an update run with fixed answers set at construction, and holds the one program it
 * delivers until the owner collects it. The mutex guards only that program; the connect options
 * and cache folder are const and need no lock.
 */
#include "upgrade/program_fetch_client.h"

#include <utility>

#include "upgrade/instance_cache.h"

namespace tesna {

program_fetch_client::program_fetch_client(string_map connect_options, const std::string& instance_folder,
                                           vopa::tr_callback& translator)
    : m_connect_options(std::move(connect_options)),
      m_cache_folder(cache_folder_beside(instance_folder)),
      m_translator(translator) {}

program_fetch_client::string_map program_fetch_client::connect_options() { return m_connect_options; }

program_fetch_client::string_map program_fetch_client::program_query() { return {{"my_md5", ""}}; }

std::string program_fetch_client::cache_folder() { return m_cache_folder; }

// A second delivery before the owner takes the first replaces it.
bool program_fetch_client::program_data(const vopa::netbuf& program) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_program = program;
  return false;
}

std::string program_fetch_client::language() { return m_translator.language(); }

std::string program_fetch_client::country() { return ""; }

std::optional<vopa::netbuf> program_fetch_client::take_program() {
  std::lock_guard<std::mutex> hold(m_mutex);
  // The exchange empties the member; a plain move would leave the optional engaged, and a second
  // call would return a moved-from buffer.
  return std::exchange(m_program, std::nullopt);
}

}  // namespace tesna
