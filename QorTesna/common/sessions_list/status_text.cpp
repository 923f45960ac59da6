/*
 * Maps session status codes to texts and back through one array indexed by code; the fallbacks,
 * "active" and 1, both rely on "active" staying at index 1.
 */
#include "sessions_list/status_text.h"

namespace qor_tesna {

namespace {

constexpr const char* texts[] = {"waiting for client", "active", "paused", "finished", "cancelled"};
constexpr int text_count = sizeof(texts) / sizeof(texts[0]);

}  // namespace

const char* status_text(int status) {
  return status >= 0 && status < text_count ? texts[status] : "active";
}

int status_code(const std::string& text) {
  for (int code = 0; code < text_count; ++code) {
    if (text == texts[code]) return code;
  }
  return 1;
}

}  // namespace qor_tesna
