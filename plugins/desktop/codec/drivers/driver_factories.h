#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivers/clipboard_driver.h"
#include "drivers/desktop_driver.h"
#include "drivers/monitor.h"
#include "drivers/whiteboard_driver.h"
#include "runtime/executor.h"
#include "runtime/refc_obj.h"

// The seams where a platform binds its drivers. Each factory is empty until
// the platform (or a test) sets it; setting an empty function unbinds it.
// They are process-wide and guarded, so a test may swap one while earlier
// encoders still run.
namespace jorm {

// Makes the platform's desktop driver for an encoder, which runs it on the
// given executor; throws vopa::exception when it cannot.
using desktop_driver_factory =
    std::function<vopa::refc_obj<desktop_driver>(const vopa::executor& encoder_executor)>;
void set_desktop_driver_factory(desktop_driver_factory factory);
// The bound factory's driver; without one throws vopa::exception
// "no desktop driver".
vopa::refc_obj<desktop_driver> create_desktop_driver(const vopa::executor& encoder_executor);

// What get_monitors asks: fills the (cleared) list.
using monitor_source = std::function<void(std::vector<monitor>& monitors)>;
void set_monitor_source(monitor_source source);

// Makes the viewing side's clipboard access; null while none is bound.
using clipboard_driver_factory = std::function<vopa::refc_obj<clipboard_driver>()>;
void set_clipboard_driver_factory(clipboard_driver_factory factory);
vopa::refc_obj<clipboard_driver> create_clipboard_driver();

// Makes a whiteboard of a kind (whiteboard_driver::kind_remote or
// kind_local); a null_whiteboard while none is bound.
using whiteboard_factory = std::function<vopa::refc_obj<whiteboard_driver>(int kind)>;
void set_whiteboard_factory(whiteboard_factory factory);
vopa::refc_obj<whiteboard_driver> create_whiteboard(int kind);

// The layout translation behind keys::translate.
using key_translator =
    std::function<bool(std::uint32_t native_key, std::uint32_t native_modifiers, char16_t& out)>;
void set_key_translator(key_translator translator);

}  // namespace jorm
