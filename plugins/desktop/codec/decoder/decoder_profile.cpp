// Quality profiles on the decoder: the list offered to the user interface and
// applying a profile by name.
#include "base/fmt.h"
#include "core/encoding_name.h"
#include "decoder/decoder.h"
#include "log/errlog.h"
#include "profiles/quality_profile.h"

namespace jorm {

void decoder::get_id_text(id_text_list& list) {
  list.clear();
  for (std::size_t i = 0; i < quality_profile_count; ++i) {
    const quality_profile& row = quality_profiles[i];
    if (row.label) list.push_back({{"id", row.name}, {"text", row.label}});
  }
}

// The task captures its own copy of the name, so the caller's string need not outlive this call.
void decoder::post_pixel_request(const std::string& profile) {
  post_task([this, profile] { apply_profile(profile); });
}

// Nothing is sent from here. The format and encoding wait in the pending fields until
// write_request_batch writes them with an update request and clears them.
void decoder::apply_profile(const std::string& name) {
  vopa::errlog log("jorm_decoder");
  log.log(0, vopa::format("pixel_req:%1%", name));
  if (name.empty()) return;
  const quality_profile& row = find_quality_profile(name);
  // A row of depth 0 is refused before any setting has been touched.
  if (row.depth == 0) {
    log.log(0, vopa::format("invalid pixel format %1%", name));
    return;
  }
  const pixel_format format = requested_pixel_format(row);
  if (row.jpeg_level != 0) {
    m_lossy = row.lossy;
    m_jpeg_level = row.jpeg_level;
  } else {
    m_lossy = false;
    m_jpeg_level = 0;
  }
  // Set ahead of the format comparison, so a profile that differs only in its encoding still takes
  // effect.
  m_pending_encoding = static_cast<std::int32_t>(row.encoding);
  if (pixel_format_equal(format, m_pending_format)) return;
  m_pending_format = format;
  log.log(0, "changed encoding format request:");
  log.log(0, vopa::format("  BPP         : %1%", format.bpp));
  log.log(0, vopa::format("  color depth : %1%", format.depth));
  log.log(0, vopa::format("  enc         : %1%", encoding_name(m_pending_encoding)));
}

}  // namespace jorm
