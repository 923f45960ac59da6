#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "image/rect.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// The host's program interface of one session, called by the session's
// plug-ins. Version 4.
class session_program_ifc : public vopa_abi::refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 4;
  using string_map = std::map<std::string, std::string>;

  virtual std::int32_t version() = 0;
  // The session's node for an empty path (no reference), else a new node
  // below it (count 0).
  virtual state_ifc* get_state(xapi_in<std::string> path) = 0;
  // 1 when registering a callback twice or unregistering an unknown one.
  virtual std::int32_t callback_manage(xapi_in<std::string> name, callback_ifc* callback,
                                       bool register_it) = 0;
  virtual std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) = 0;
  // 0 when the socket is open.
  virtual std::int32_t connect_socket(const char* plugin_name, std::int32_t sub_channel) = 0;
  // Answers 0.
  virtual std::int32_t reserved_7() = 0;
  virtual std::int32_t is_client() = 0;
  virtual std::int32_t is_desk() = 0;
  // Answers 0 and empties the text.
  virtual std::int32_t reserved_10(xapi_out<std::string> text) = 0;
  virtual std::int32_t send_session_data(xapi_in<vopa::netbuf> data) = 0;
  // No reference on the frame; null when none could be made.
  virtual vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string> name,
                                                 const vopa_abi::Size& size,
                                                 vopa_abi::input_event_ifc* input) = 0;
  // The front end's result; 0 when no chooser is installed.
  virtual std::int32_t file_select(xapi_in<string_map> request, xapi_out<string_map> answer) = 0;
  virtual std::int32_t chat_line(xapi_in<string_map> line) = 0;
  virtual std::int32_t set_activity(bool streaming, bool control, bool viewing) = 0;
  virtual std::int32_t get_instance_path(xapi_out<std::string> path) = 0;
  // 0 written; 1 not written.
  virtual std::int32_t connect_file_save(xapi_in<std::string> folder,
                                         xapi_out<std::string> file_path) = 0;
  virtual std::int32_t connect_file_clear() = 0;
  virtual void socket_enable(const char* plugin_name, std::int32_t on) = 0;

 protected:
  ~session_program_ifc() = default;
};

}  // namespace plugin_abi
