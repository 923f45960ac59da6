#pragma once

#include "runtime/rec_mutex.h"

namespace qor_tesna {

// The plug-in definitions and their process-wide state. For now only what the
// plug-in host's start-up sets up.
class plugin_def {
 public:
  // Guards the plug-in definitions of the process; made by startup and
  // never destroyed, null before.
  static vopa::rec_mutex* g_plugins_mtx;
  // Only the plug-ins installed with the program are used (the installed
  // program); false for the instant copy.
  static bool g_use_installed_plugins_only;

  // Starts the plug-in host once per process, before any session exists:
  // the root of the state tree, the init object handed to every plug-in
  // library, the host's counters and the settings store, then the built-in
  // components' info. api is the host runtime table (a vopa_api_t) that
  // plug-ins bind to. A second call is refused.
  //
  // Defined by the host (qor_tesna_plugin_v4_impl/plugin_host_startup.cpp):
  // the start-up belongs to the plug-in host, which stands above the
  // definitions.
  static void startup(void* api, bool installed_only);
};

}  // namespace qor_tesna
