#include "session/downloader.h"

#include "log/errlog.h"

namespace qor_tesna {
namespace {

void note(const std::string& what, const std::string& ticket) {
  vopa::errlog("downloader").log(0, what + " for unrequested ticket " + ticket);
}

}  // namespace

void downloader::download_packet(std::string ticket, const vopa::netbuf&) { note("data", ticket); }
void downloader::download_error(std::string ticket, std::string text) { note("error \"" + text + "\"", ticket); }
void downloader::download_cancelled(std::string ticket) { note("cancel", ticket); }
void downloader::download_complete(std::string ticket) { note("completion", ticket); }

}  // namespace qor_tesna
