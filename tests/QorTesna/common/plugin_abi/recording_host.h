/*
 * Lets a test run a plug-in against a host and then compare one ordered list of text lines.
 * recording_init is the entry object: it hands out the root recording_state and keeps the
 * registered functions and counters, while recording_program gives out the state node it was built
 * with and makes a recording_frame on request. Each double holds a plain reference to a journal,
 * which must outlive it, and prefixes its lines with its own kind, as in "frame.close" or
 * "state[a.b].clone". A line is added before a double calls into the plug-in, so whatever the
 * plug-in does in answer is recorded after it.
 */
#pragma once

// A host double for the contract's conformance tests: every host interface
// a plug-in calls, each operation recording its name and arguments into one
// journal and answering as the contract says. Where the contract has the
// host call into the plug-in's objects (watchers, handlers, the input and
// completion objects of a frame), the double does so at once, the way the
// front end or the state tree later would.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "host_runtime.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/init_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "probe_values.h"

namespace qor_test {

// Lines stay in the order in which add received them. One mutex guards both methods, so threads
// may record at the same time, but the order between them is then the order in which they got the
// lock.
class journal {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Moves the lines out and leaves an empty list under one lock, so no line is lost or returned
    // twice: after add("a"), take() gives {"a"} and the next take() gives nothing.
    return std::exchange(m_lines, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

using probe_values::text_of;

// Writes the origin as its number, not its name. The using-declaration above is needed beside this
// overload, since unqualified calls in this namespace would otherwise not find the ones in
// probe_values.
inline std::string text_of(xapi_in<plugin_abi::settings_origin> origin) {
  return std::to_string(origin.get());
}

// A node is only a dotted path and a journal. It stores no values, so state_get answers "got"
// whatever state_set was given before, and the fixed return numbers reach the caller without
// appearing in the journal.
class recording_state final : public plugin_abi::self_counted<plugin_abi::state_ifc> {
 public:
  recording_state(journal& j, std::string path) : m_journal(j), m_path(std::move(path)) {}

  // The comma operator runs note first and then yields the right-hand value as the result, a form
  // used throughout these doubles.
  std::int32_t version() override { return note("version"), interface_version; }
  state_ifc* get_state_ifc(key_view path) override {
    note("get_state_ifc " + path.str());
    // Paths join with a dot except at the root, whose path is empty: "a" asked of the root gives
    // "a", and "b" asked of that node gives "a.b". The call itself is recorded under the parent's
    // path, and asking twice for one path makes two objects.
    return new recording_state(m_journal, m_path.empty() ? path.str() : m_path + "." + path.str());
  }
  state_ifc* clone() override {
    note("clone");
    // The copy has the same path and journal, so its later lines read exactly like those of the
    // node it came from.
    return new recording_state(m_journal, m_path);
  }
  std::int32_t state_set(key_view key, element_in value, bool unused) override {
    return note("state_set " + key.str() + " " + text_of(value) + " " + flag(unused)), 0;
  }
  std::int32_t state_get(key_view key, element_out value) override {
    value.set(probe_values::string_element("got"));
    return note("state_get " + key.str()), 1;
  }
  std::int32_t state_get_size(key_view key) override { return note("state_get_size " + key.str()), 7; }
  std::int32_t state_del(key_view key) override { return note("state_del " + key.str()), 0; }
  std::int32_t state_notify_manage(key_view key, plugin_abi::state_notify_ifc* watcher, bool add,
                                   bool initial) override {
    note("state_notify_manage " + key.str() + " " + flag(add) + " " + flag(initial));
    const std::string changed = "x.y";
    // Holds a reference for the length of the call, so the watcher survives even if the plug-in
    // drops its own during notify. The call is made for a removal too, because add is only
    // recorded, so watcher must not be null in either case.
    vopa_abi::refc_obj<plugin_abi::state_notify_ifc> hold(watcher);
    watcher->notify(xapi_in<std::string>(&changed));
    return 0;
  }
  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc* handler,
                                        bool add) override {
    note("state_callback_manage_v1 " + key.str() + " " + flag(add));
    const std::string called = "probe.k";
    vopa_abi::refc_obj<plugin_abi::state_callback_ifc> hold(handler);
    vopa::fut<qorjson::element> answer;
    const qorjson::element value = probe_values::string_element("called");
    const std::int32_t taken = handler->state_callback(
        xapi_in<std::string>(&called), element_in(&value), element_fut(&answer));
    // The future is read as soon as the handler returns: one completed in time gives "value" or
    // "failed" with its text, and one the handler leaves for later is recorded as "pending".
    note(vopa::format("state_callback answered %1% %2%", taken, probe_values::outcome(answer)));
    return 0;
  }
  void state_callback_invoke_v1(key_view key, element_in value, const element_fut& result) override {
    note("state_callback_invoke_v1 " + key.str() + " " + text_of(value));
    result.set(probe_values::string_element("v1"));
  }
  // Unlike state_callback_manage_v1, this only records the request; the handler is neither called
  // nor held.
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc*, bool add,
                                     bool wildcard) override {
    return note("state_callback_manage " + key.str() + " " + flag(add) + " " + flag(wildcard)), 0;
  }
  std::int32_t state_settings_init() override { return note("state_settings_init"), 0; }
  std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> value, origin_in asked,
                                      origin_out found) override {
    value.assign("str");
    // The origin reported back is fixed and does not depend on asked. state_settings_get reports
    // GridUser instead, so a caller that mixes up the two calls gets a different origin as well as
    // a different value.
    found.set(plugin_abi::CommandLine);
    return note("state_settings_get_str " + key.str() + " " + text_of(asked)), 0;
  }
  std::int32_t state_settings_set_str(key_view key, xapi_in<std::string> value,
                                      origin_in origin) override {
    return note("state_settings_set_str " + key.str() + " " + value.str() + " " + text_of(origin)), 1;
  }
  std::int32_t state_settings_get(key_view key, element_out value, origin_in asked,
                                  origin_out found) override {
    value.set(probe_values::string_element("setting"));
    found.set(plugin_abi::GridUser);
    return note("state_settings_get " + key.str() + " " + text_of(asked)), 0;
  }
  std::int32_t state_settings_set(key_view key, element_in value, origin_in origin) override {
    return note("state_settings_set " + key.str() + " " + text_of(value) + " " + text_of(origin)), 1;
  }
  std::int32_t state_settings_erase(key_view key, origin_in origin) override {
    return note("state_settings_erase " + key.str() + " " + text_of(origin)), 2;
  }
  void state_callback_invoke(key_view key, element_in value, const element_fut& result,
                             bool fallback) override {
    note("state_callback_invoke " + key.str() + " " + text_of(value) + " " + flag(fallback));
    // Fails the future whatever fallback says, while state_callback_invoke_v1 completes its future
    // with "v1". Between them a plug-in meets both outcomes, each already settled when the call
    // returns.
    result.set_exception("no handler");
  }

 private:
  static std::string flag(bool b) { return b ? "1" : "0"; }
  // Puts the node's path in brackets: deleting "k" on node "a.b" gives "state[a.b].state_del k",
  // and the root writes "state[].state_del k".
  void note(const std::string& what) { m_journal.add("state[" + m_path + "]." + what); }

  journal& m_journal;
  std::string m_path;
};

// Nothing is drawn and the size given to frame_alloc is not kept, so read_pixels does not give
// back what put_pixels was passed.
class recording_frame final : public plugin_abi::self_counted<vopa_abi::image_frame_ifc> {
 public:
  explicit recording_frame(journal& j) : m_journal(j) {}

  std::int32_t version() override { return note("version"), interface_version; }
  std::int32_t close() override { return note("close"), 0; }
  std::int32_t fill_rect(const vopa_abi::Rect& r, std::uint32_t pixel) override {
    return note(vopa::format("fill_rect %1% %2%", rect(r), pixel)), 0;
  }
  std::int32_t put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels,
                          std::int32_t stride) override {
    // Only the first byte is read, so pixels must point to at least one. The cast makes it print
    // as a number; a plain uint8_t would be formatted as a character.
    return note(vopa::format("put_pixels %1% %2% %3%", rect(r), int(pixels[0]), stride)), 0;
  }
  std::int32_t copy_rect(const vopa_abi::Rect& r, const vopa_abi::Point& to) override {
    return note(vopa::format("copy_rect %1% %2% %3%", rect(r), to.x, to.y)), 0;
  }
  std::int32_t copy_frame(const vopa_abi::Rect& r, image_frame_ifc* other) override {
    // Records whether the source is this very frame rather than its address, which would differ
    // from run to run.
    return note("copy_frame " + rect(r) + (other == this ? " self" : " other")), 0;
  }
  std::int32_t present_simple() override { return note("present_simple"), 0; }
  // Points into the frame itself, so the buffer lives as long as the frame and has room for 16
  // bytes, whatever size was asked for.
  std::uint8_t* get_buffer() override { return note("get_buffer"), m_pixels; }
  std::int32_t read_pixels(const vopa_abi::Rect& r, std::uint8_t* pixels,
                           std::int32_t stride) override {
    // Writes one byte and leaves the rest of the caller's buffer untouched; 42 shows that the
    // pointer came through.
    pixels[0] = 42;
    return note(vopa::format("read_pixels %1% %2%", rect(r), stride)), 0;
  }
  std::int32_t set_display_flag(bool on) override {
    return note(vopa::format("set_display_flag %1%", on ? 1 : 0)), 0;
  }
  std::int32_t set_cursor(const vopa_abi::Size& s, const vopa_abi::Point& hot,
                          const void* pixels) override {
    return note(vopa::format("set_cursor %1%x%2% %3% %4% %5%", s.width, s.height, hot.x, hot.y,
                             int(static_cast<const std::uint8_t*>(pixels)[0]))),
           0;
  }
  std::int32_t present(vopa_abi::image_frame_presented* done) override {
    note("present");
    // The completion object is optional, and without one only "present" is recorded. When given,
    // it is called before present returns, with a reference held so that it cannot go away in the
    // middle of presented().
    if (done) {
      vopa_abi::refc_obj<vopa_abi::image_frame_presented> hold(done);
      done->presented();
    }
    return 0;
  }

 private:
  static std::string rect(const vopa_abi::Rect& r) {
    return vopa::format("%1%,%2%,%3%,%4%", r.left, r.top, r.width, r.height);
  }
  void note(const std::string& what) { m_journal.add("frame." + what); }

  journal& m_journal;
  std::uint8_t m_pixels[16] = {};
};

class recording_trans final : public plugin_abi::self_counted<plugin_abi::socket_trans> {
 public:
  explicit recording_trans(journal& j) : m_journal(j) {}
  std::int32_t version() override { return m_journal.add("trans.version"), interface_version; }
  std::int32_t send(xapi_in<vopa::netbuf> data) override {
    return m_journal.add("trans.send " + text_of(data)), 0;
  }
  // The answer is 8 * 1,048,576 = 8,388,608, the same however much was sent, as send keeps no data
  // and no count.
  std::int64_t unsent_bytes() override { return m_journal.add("trans.unsent_bytes"), 8u << 20; }

 private:
  journal& m_journal;
};

class recording_program final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  // m_node takes its own reference to node, which keeps the node alive as long as the program.
  recording_program(journal& j, plugin_abi::state_ifc* node) : m_journal(j), m_node(node) {}

  // The callback last registered under name, as a raw pointer.
  plugin_abi::callback_ifc* callback(const std::string& name) { return m_callbacks[name]; }

  std::int32_t version() override { return note("version"), interface_version; }
  plugin_abi::state_ifc* get_state(xapi_in<std::string> path) override {
    // Returns the same node for any path, which is only recorded. A program built with a null node
    // still writes the line, and then get() throws the integer 1.
    return note("get_state " + path.str()), m_node.get();
  }
  std::int32_t callback_manage(xapi_in<std::string> name, plugin_abi::callback_ifc* callback,
                               bool register_it) override {
    note("callback_manage " + name.str() + (register_it ? " 1" : " 0"));
    // Unregistering stores null instead of erasing the entry, so callback() gives null afterwards,
    // and a second registration replaces the first. The map takes no reference: the pointer is
    // good only while the plug-in keeps the object alive.
    m_callbacks[name.str()] = register_it ? callback : nullptr;
    return 0;
  }
  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    return note("callback_invoke " + name.str() + " " + text_of(data)), 0;
  }
  std::int32_t connect_socket(const char* plugin, std::int32_t sub_channel) override {
    return note(vopa::format("connect_socket %1% %2%", plugin, sub_channel)), 0;
  }
  std::int32_t reserved_7() override { return note("reserved_7"), 0; }
  std::int32_t is_client() override { return note("is_client"), 1; }
  std::int32_t is_desk() override { return note("is_desk"), 0; }
  std::int32_t reserved_10(xapi_out<std::string> text) override {
    text.clear();
    return note("reserved_10"), 0;
  }
  std::int32_t send_session_data(xapi_in<vopa::netbuf> data) override {
    return note("send_session_data " + text_of(data)), 0;
  }
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string> name, const vopa_abi::Size& size,
                                         vopa_abi::input_event_ifc* input) override {
    note(vopa::format("frame_alloc %1% %2%x%3%", name.str(), size.width, size.height));
    // The input object gets its events before the frame is returned, so the plug-in must cope with
    // input for a frame it does not have yet. A null input skips this.
    if (input) drive_input(*input);
    return new recording_frame(m_journal);
  }
  std::int32_t file_select(xapi_in<string_map> request, xapi_out<string_map> answer) override {
    answer.assign({{"file", "/tmp/a"}, {"folder", "/tmp"}});
    return note("file_select " + text_of(request)), 0;
  }
  std::int32_t chat_line(xapi_in<string_map> line) override {
    return note("chat_line " + text_of(line)), 0;
  }
  std::int32_t set_activity(bool streaming, bool control, bool viewing) override {
    return note(vopa::format("set_activity %1% %2% %3%", int(streaming), int(control), int(viewing))), 0;
  }
  std::int32_t get_instance_path(xapi_out<std::string> path) override {
    path.assign("/instance");
    return note("get_instance_path"), 0;
  }
  std::int32_t connect_file_save(xapi_in<std::string> folder, xapi_out<std::string>) override {
    return note("connect_file_save " + folder.str()), 1;
  }
  std::int32_t connect_file_clear() override { return note("connect_file_clear"), 0; }
  void socket_enable(const char* plugin, std::int32_t on) override {
    note(vopa::format("socket_enable %1% %2%", plugin, on));
  }

 private:
  // Every operation of the input object, as the front end's item calls them.
  static void drive_input(vopa_abi::input_event_ifc& in) {
    // The holder accounts for add_ref and release, and the calls below then follow the order of
    // the interface's slots, from level in slot 2 to viewer_op_13 in slot 13. A new operation
    // belongs at its slot's place in this sequence.
    vopa_abi::refc_obj<vopa_abi::input_event_ifc> hold(&in);
    const std::int32_t zero = 0;
    in.level();
    in.pointer(vopa_abi::Point{10, 20}, 1);
    in.key(65, 3);
    in.viewer_op_5(true);
    in.viewer_op_6(false);
    in.viewer_op_7();
    in.key_event(vopa_abi::KeyDown, 65, 2, "a");
    in.pointer_ext(vopa_abi::IoctlReleaseMouseButtonEQZero, &zero, 0);
    in.key_sequence(vopa_abi::IoctlKeySeqClear);
    in.viewer_op_11();
    in.key_event_ext(vopa_abi::KeyUp, 66, 4, "b", 30, 40);
    in.viewer_op_13(99);
  }
  void note(const std::string& what) { m_journal.add("program." + what); }

  journal& m_journal;
  vopa_abi::refc_obj<plugin_abi::state_ifc> m_node;
  std::map<std::string, plugin_abi::callback_ifc*> m_callbacks;
};

// The process's init object as the double: it keeps what the plug-in
// registers.
class recording_init final : public plugin_abi::init_ifc {
 public:
  // The root node has an empty path and is held for the life of this object, so each get_state
  // returns the same node.
  explicit recording_init(journal& j) : m_journal(j), m_root(new recording_state(j, "")) {}
  ~recording_init() = default;

  // Look a name up after its registration: an unknown name gives null and leaves an empty entry,
  // which register_plugin then counts as taken.
  create_fn create(const std::string& name) { return m_types[name]; }
  info_fn info(const std::string& name) { return m_infos[name]; }
  const std::map<std::string, vopa::atomic*>& counters() const { return m_counters; }

  std::int32_t version() override { return note("version"), interface_version; }
  vopa_api_t* get_api() override { return note("get_api"), &host_runtime(); }
  std::int32_t reserved_2() override { return note("reserved_2"), 0; }
  std::int32_t translate(const char* context, const char* source, std::intptr_t reserved,
                         text_fn done, void* user) override {
    note(vopa::format("translate %1% %2% %3%", context, source, reserved));
    // The text is delivered before translate returns and shows both inputs: context "menu" and
    // source "Open" arrive as "menu|Open". translate_args delivers the same form, with its
    // arguments visible only in the journal.
    deliver(done, user, std::string(context) + "|" + source);
    return 0;
  }
  std::int32_t reserved_4() override { return note("reserved_4"), 1; }
  plugin_abi::state_ifc* get_state() override { return note("get_state"), m_root.get(); }
  std::int32_t reserved_6() override { return note("reserved_6"), 1; }
  std::int32_t translate_args(const char* context, const char* source,
                              xapi_in<std::map<std::string, std::string>> arguments,
                              std::intptr_t reserved, text_fn done, void* user) override {
    note(vopa::format("translate_args %1% %2% %3% %4%", context, source, text_of(arguments), reserved));
    deliver(done, user, std::string(context) + "|" + source);
    return 0;
  }
  std::int32_t register_plugin(const char* name, create_fn create, info_fn info) override {
    note(vopa::format("register_plugin %1% %2% %3%", name, create ? "create" : "null",
                      info ? "info" : "null"));
    // The first registration of a name wins. A second one is recorded, returns 1 and leaves the
    // stored functions as they were.
    if (m_types.count(name)) return 1;
    m_types[name] = create;
    m_infos[name] = info;
    return 0;
  }
  std::int32_t callback_manage(xapi_in<std::string> name, plugin_abi::callback_ifc* callback,
                               bool register_it) override {
    // Writes "object" or "null" in place of the address, so the line is the same in every run. The
    // callback is not kept.
    return note(vopa::format("callback_manage %1% %2% %3%", name.str(), callback ? "object" : "null",
                             int(register_it))),
           0;
  }
  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    return note("callback_invoke " + name.str() + " " + text_of(data)), 0;
  }
  void register_counter(const char* name, vopa::atomic* counter) override {
    note(vopa::format("register_counter %1% %2%", name, counter->load()));
    // Keeps the pointer, not the value, so a test reads the live count through counters(); the
    // line above holds the count at registration. The counter must outlive those reads.
    m_counters[name] = counter;
  }

 private:
  static void deliver(text_fn done, void* user, const std::string& text) {
    vopa::netbuf b;
    b.append(text);
    // The view points at a local buffer that ends with this function, so the receiver has to take
    // what it needs during the call.
    done(user, xapi_in<vopa::netbuf>(&b));
  }
  void note(const std::string& what) { m_journal.add("init." + what); }

  journal& m_journal;
  vopa_abi::refc_obj<plugin_abi::state_ifc> m_root;
  std::map<std::string, create_fn> m_types;
  std::map<std::string, info_fn> m_infos;
  std::map<std::string, vopa::atomic*> m_counters;
};

}  // namespace qor_test
