/*
 * Pairs each argument with its predecessor and fills one writer from the matches. An unusable slot
 * ends the walk; a notification file that cannot be opened does not.
 */
#include <unistd.h>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "notification/notification.h"
#include "notification/notification_impl.h"
#include "notification/slot_line.h"

namespace qor_tesna {

namespace {

void log(const std::string& text) { vopa::errlog("notifications").log(0, text); }

// The file, or a closed one after logging why it is left out.
output_file try_open(const std::string& path) {
  try {
    return open_output_file(path);
  } catch (const vopa::exception&) {
    log("failed to open file");
    return output_file();
  }
}

}  // namespace

vopa::refc_obj<notification_i> create_notification(const std::vector<std::string>& arguments) {
  auto* writer = new notification_impl;
  // The counted handle owns the writer from here on; the raw pointer only reaches the setup
  // methods that the interface lacks.
  vopa::refc_obj<notification_i> handle(writer);

  // Starting at 1 covers an empty list and leaves a trailing option without a value unread.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i - 1];
    const std::string& value = arguments[i];
    if (option == "--notification-file") {
      log(vopa::format("using file %1%", value));
      writer->set_notification_file(try_open(value));
    } else if (option == "--notification-slot") {
      log(vopa::format("checking slot %1%", value));
      slot_argument slot = parse_slot_argument(value, static_cast<long>(::getpid()));
      if (slot.path.empty()) {
        writer->clear_slot();
        // A notification file set by an earlier argument stays in use.
        return handle;
      }
      log(vopa::format("using slot file %1%", slot.path));
      output_file file = try_open(slot.path);
      if (!file) {
        writer->clear_slot();
        return handle;
      }
      writer->set_slot(std::move(slot.fields), std::move(file));
    }
  }

  // Writes nothing when no slot was named.
  writer->write_status({{"status", "start"}});
  return handle;
}

}  // namespace qor_tesna
