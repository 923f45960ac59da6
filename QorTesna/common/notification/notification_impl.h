#pragma once

#include <map>
#include <mutex>
#include <string>

#include "http/cgi_params.h"
#include "notification/notification.h"
#include "notification/output_file.h"

namespace qor_tesna {

// The writer behind notification_i. Both files stay open from creation to
// destruction and are written through their descriptors: the slot file is
// rewritten in place (its inode stays), the notification file is appended
// to. One lock serialises every call, so lines and rewrites never mix.
// Destruction writes "0 0" and the status "quit".
class notification_impl final : public notification_i {
 public:
  // A writer with no files and no slot fields.
  notification_impl() = default;
  ~notification_impl() override;

  // Setting up, before the writer is shared.
  void set_notification_file(output_file file);
  void set_slot(vopa::cgi_param_map fields, output_file file);
  // No slot file and no slot fields.
  void clear_slot();

  void write_state(unsigned long long state, unsigned long long value) override;
  bool slot_enabled() override;
  void write_status(const std::map<std::string, std::string>& fields) override;

 private:
  std::mutex m_mutex;
  vopa::cgi_param_map m_slot_fields;  // the caller's own fields and "pid"
  output_file m_slot;                 // open: the slot is enabled
  output_file m_notification;
};

}  // namespace qor_tesna
