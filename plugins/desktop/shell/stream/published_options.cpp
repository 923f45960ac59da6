/*
 * Builds a JSON object from the encoder settings, taking the on/off flags from the table in
 * settings_fields and adding the other fields by hand.
 */
#include "published_options.h"

#include "core/desktop_driver_name.h"
#include "json/typed_value.h"
#include "settings_fields.h"

namespace desktop {

qorjson::element published_options(const jorm::encoder_settings& settings) {
  qorjson::element options;
  options.make_object();
  // Each entry's member pointer picks the field to read, so a flag added to the table is published
  // too.
  for (const settings_flag& flag : settings_flags())
    options[flag.name] = qorjson::encode(settings.*flag.field ? 1 : 0);
  options["desktop_driver"] = qorjson::encode(jorm::desktop_driver_name(settings.desktop_driver));
  options["black_screen"] = qorjson::encode(settings.black_screen.empty() ? 0 : 1);
  options["select_monitor"] = qorjson::encode(static_cast<long long>(settings.select_monitor));
  options["whiteboard_timeout"] = qorjson::encode(static_cast<long long>(settings.whiteboard_timeout));
  options["whiteboard_file"] = qorjson::encode(settings.whiteboard_file);
  return options;
}

}  // namespace desktop
