#include "clipboard/clipboard.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "clipboard/clipboard_text.h"
#include "clipboard/property_text.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"

namespace x11 {
namespace {

const char* const kArea = "x11 clipboard";

// Texts larger than this are served in INCR pieces of this size, small
// enough for any server's request limit.
constexpr std::size_t kPieceBytes = 256 * 1024;

template <class T>
struct reply_deleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using reply_ptr = std::unique_ptr<T, reply_deleter<T>>;

}  // namespace

class clipboard::impl {
 public:
  explicit impl(event_loop& loop);

  event_loop& loop() const { return m_loop; }

  void subscribe();
  void unsubscribe() { m_subscriptions.clear(); }
  // Loop thread only from here on.
  void own(std::string text);
  void close();

  latest_text latest() const {
    std::lock_guard<std::mutex> hold(m_latest_lock);
    return m_latest;
  }
  uint64_t generation() const {
    std::lock_guard<std::mutex> hold(m_latest_lock);
    return m_latest.generation;
  }

 private:
  // Where the text another client offers is being read.
  enum class reading { idle, asked, pieces };

  // A text being served in INCR pieces into a requestor's property.
  struct outgoing {
    std::string data;
    xcb_atom_t type;
    std::size_t sent = 0;
  };
  using transfer_key = std::pair<xcb_window_t, xcb_atom_t>;

  xcb_atom_t intern(const char* name);

  void on_owner_changed(const xcb_xfixes_selection_notify_event_t& e);
  void on_selection_notify(const xcb_selection_notify_event_t& e);
  void on_property(const xcb_property_notify_event_t& e);
  void on_request(const xcb_selection_request_event_t& e);
  void on_clear(const xcb_selection_clear_event_t& e);
  void on_destroyed(const xcb_destroy_notify_event_t& e);

  void ask(xcb_atom_t target);
  void abandon_reading();
  // Reads our property into the text being read; false when it held nothing.
  bool take_property();
  // The first words of our property, kept; null when the server fails.
  xcb_get_property_reply_t* read_property(uint32_t words);
  void finish_reading();
  void publish(std::string text);

  // Answers with the property written, or NONE when refused.
  bool serve(const xcb_selection_request_event_t& e, xcb_atom_t property);
  void send_piece(const transfer_key& key, outgoing& transfer);
  void watch_requestor(xcb_window_t requestor);
  void release_requestor(xcb_window_t requestor);

  event_loop& m_loop;
  xcb_connection_t* const m_c;
  xcb_window_t m_window = XCB_NONE;
  xcb_atom_t m_clipboard = XCB_NONE, m_utf8 = XCB_NONE, m_targets = XCB_NONE, m_incr = XCB_NONE,
             m_property = XCB_NONE;
  std::vector<event_loop::subscription> m_subscriptions;

  bool m_closed = false;
  bool m_owning = false;
  std::string m_served;

  reading m_reading = reading::idle;
  xcb_atom_t m_asked = XCB_NONE;
  xcb_timestamp_t m_asked_time = XCB_CURRENT_TIME;
  std::optional<property_text> m_incoming;

  std::map<transfer_key, outgoing> m_outgoing;
  // The event mask this connection had on each requestor's window before a
  // transfer to it, given back when its last transfer ends: the window may
  // be one whose events another part of the process watches (the root).
  std::map<xcb_window_t, uint32_t> m_requestor_masks;

  mutable std::mutex m_latest_lock;
  latest_text m_latest;
};

clipboard::impl::impl(event_loop& loop) : m_loop(loop), m_c(loop.x().get()) {
  connection& x = loop.x();
  if (!x.extensions().has(extension::xfixes)) {
    vopa::exception e = vopa::exception::function("x11 clipboard");
    e.stream() << " the X server lacks XFIXES";
    throw e;
  }
  m_clipboard = intern("CLIPBOARD");
  m_utf8 = intern("UTF8_STRING");
  m_targets = intern("TARGETS");
  m_incr = intern("INCR");
  m_property = intern("QOR_CLIPBOARD");

  m_window = xcb_generate_id(m_c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, x.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
}

xcb_atom_t clipboard::impl::intern(const char* name) {
  reply_ptr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  if (!reply) {
    vopa::exception e = vopa::exception::function("x11 clipboard");
    e.stream() << " cannot intern the atom " << name;
    throw e;
  }
  return reply->atom;
}

void clipboard::impl::subscribe() {
  m_subscriptions.push_back(
      m_loop.on_extension_event(extension::xfixes, XCB_XFIXES_SELECTION_NOTIFY, [this](const xcb_generic_event_t& e) {
        on_owner_changed(reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(e));
      }));
  m_subscriptions.push_back(m_loop.on_event(XCB_SELECTION_NOTIFY, [this](const xcb_generic_event_t& e) {
    on_selection_notify(reinterpret_cast<const xcb_selection_notify_event_t&>(e));
  }));
  m_subscriptions.push_back(m_loop.on_event(XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& e) {
    on_property(reinterpret_cast<const xcb_property_notify_event_t&>(e));
  }));
  m_subscriptions.push_back(m_loop.on_event(XCB_SELECTION_REQUEST, [this](const xcb_generic_event_t& e) {
    on_request(reinterpret_cast<const xcb_selection_request_event_t&>(e));
  }));
  m_subscriptions.push_back(m_loop.on_event(XCB_SELECTION_CLEAR, [this](const xcb_generic_event_t& e) {
    on_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(e));
  }));
  m_subscriptions.push_back(m_loop.on_event(XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& e) {
    on_destroyed(reinterpret_cast<const xcb_destroy_notify_event_t&>(e));
  }));
  xcb_xfixes_select_selection_input(m_c, m_window, m_clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // Once the server has answered, every later change of owner reaches us,
  // also one that another client makes right after the constructor returns.
  std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
}

void clipboard::impl::own(std::string text) {
  if (m_closed) return;
  abandon_reading();
  m_served = std::move(text);
  xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
  // The server may refuse; once it answers, any client that asks after the
  // write returns meets us as the owner.
  const reply_ptr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
  m_owning = owner && owner->owner == m_window;
  if (!m_owning) vopa::errlog(kArea).log(0, "cannot own the clipboard");
}

void clipboard::impl::close() {
  if (m_closed) return;
  m_closed = true;
  m_outgoing.clear();
  for (const auto& [requestor, mask] : m_requestor_masks) {
    xcb_change_window_attributes(m_c, requestor, XCB_CW_EVENT_MASK, &mask);
  }
  m_requestor_masks.clear();
  xcb_destroy_window(m_c, m_window);
  xcb_flush(m_c);
}

void clipboard::impl::on_owner_changed(const xcb_xfixes_selection_notify_event_t& e) {
  if (m_closed || e.window != m_window || e.selection != m_clipboard) return;
  // Our own ownership is no news.
  if (e.owner == m_window) return;
  m_owning = false;
  abandon_reading();
  // When the owner's window or client goes, the event still names it; the
  // clipboard then has no owner and holds no text.
  if (e.subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER || e.owner == XCB_NONE) {
    publish(std::string());
    return;
  }
  m_asked_time = e.selection_timestamp;
  m_incoming.emplace(m_utf8);
  ask(m_utf8);
}

void clipboard::impl::ask(xcb_atom_t target) {
  m_reading = reading::asked;
  m_asked = target;
  xcb_convert_selection(m_c, m_window, m_clipboard, target, m_property, m_asked_time);
}

void clipboard::impl::abandon_reading() {
  if (m_reading == reading::idle) return;
  m_reading = reading::idle;
  m_incoming.reset();
  xcb_delete_property(m_c, m_window, m_property);
}

void clipboard::impl::on_selection_notify(const xcb_selection_notify_event_t& e) {
  if (m_closed || m_reading != reading::asked || e.requestor != m_window || e.selection != m_clipboard) return;
  // The answer to an earlier question, to an owner since replaced.
  if (e.time != m_asked_time && e.time != XCB_CURRENT_TIME) return;
  if (e.target != m_asked) return;
  if (e.property == XCB_NONE) {
    if (m_asked == m_utf8) {
      ask(XCB_ATOM_STRING);
    } else {
      finish_reading();  // no text: the empty text
    }
    return;
  }
  const reply_ptr<xcb_get_property_reply_t> head(read_property(1));
  if (head && head->type == m_incr) {
    // Deleting the size starts the pieces.
    m_reading = reading::pieces;
    xcb_delete_property(m_c, m_window, m_property);
    return;
  }
  take_property();
  finish_reading();
}

xcb_get_property_reply_t* clipboard::impl::read_property(uint32_t words) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(m_c, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
  return xcb_get_property_reply(m_c, cookie, nullptr);
}

bool clipboard::impl::take_property() {
  // One byte past the limit shows where the cut falls; what lies beyond is
  // dropped with the property.
  const uint32_t words = static_cast<uint32_t>(max_clipboard_bytes / 4 + 1);
  const reply_ptr<xcb_get_property_reply_t> reply(read_property(words));
  xcb_delete_property(m_c, m_window, m_property);
  if (!reply) return false;
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0 && reply->bytes_after == 0) return false;
  m_incoming->add(reply->type, reply->format, static_cast<const uint8_t*>(xcb_get_property_value(reply.get())),
                  static_cast<std::size_t>(std::max(length, 0)));
  return true;
}

void clipboard::impl::finish_reading() {
  std::string text = m_incoming ? m_incoming->text() : std::string();
  m_reading = reading::idle;
  m_incoming.reset();
  publish(std::move(text));
}

void clipboard::impl::publish(std::string text) {
  std::lock_guard<std::mutex> hold(m_latest_lock);
  ++m_latest.generation;
  m_latest.text = std::move(text);
}

void clipboard::impl::on_property(const xcb_property_notify_event_t& e) {
  if (m_closed) return;
  if (e.window == m_window) {
    if (m_reading != reading::pieces || e.atom != m_property || e.state != XCB_PROPERTY_NEW_VALUE) return;
    // An empty piece ends the transfer.
    if (!take_property()) finish_reading();
    return;
  }
  if (e.state != XCB_PROPERTY_DELETE) return;
  const auto found = m_outgoing.find({e.window, e.atom});
  if (found != m_outgoing.end()) send_piece(found->first, found->second);
}

void clipboard::impl::send_piece(const transfer_key& key, outgoing& transfer) {
  const std::size_t length = std::min(kPieceBytes, transfer.data.size() - transfer.sent);
  xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, key.first, key.second, transfer.type, 8,
                      static_cast<uint32_t>(length), transfer.data.data() + transfer.sent);
  transfer.sent += length;
  // The empty piece, once the requestor has taken it, ends the transfer.
  if (length == 0) {
    const xcb_window_t requestor = key.first;
    m_outgoing.erase(key);
    release_requestor(requestor);
  }
}

void clipboard::impl::watch_requestor(xcb_window_t requestor) {
  if (m_requestor_masks.count(requestor) == 0) {
    const reply_ptr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, requestor), nullptr));
    m_requestor_masks[requestor] = attributes ? attributes->your_event_mask : 0;
  }
  const uint32_t mask =
      m_requestor_masks[requestor] | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(m_c, requestor, XCB_CW_EVENT_MASK, &mask);
}

void clipboard::impl::release_requestor(xcb_window_t requestor) {
  const bool others =
      std::any_of(m_outgoing.begin(), m_outgoing.end(), [&](const auto& t) { return t.first.first == requestor; });
  const auto saved = m_requestor_masks.find(requestor);
  if (others || saved == m_requestor_masks.end()) return;
  xcb_change_window_attributes(m_c, requestor, XCB_CW_EVENT_MASK, &saved->second);
  m_requestor_masks.erase(saved);
}

void clipboard::impl::on_request(const xcb_selection_request_event_t& e) {
  if (m_closed || e.owner != m_window) return;
  // Clients of an old convention leave the property to the owner.
  const xcb_atom_t property = e.property == XCB_NONE ? e.target : e.property;
  const bool served = e.selection == m_clipboard && m_owning && serve(e, property);

  xcb_selection_notify_event_t answer{};
  answer.response_type = XCB_SELECTION_NOTIFY;
  answer.time = e.time;
  answer.requestor = e.requestor;
  answer.selection = e.selection;
  answer.target = e.target;
  answer.property = served ? property : XCB_NONE;
  xcb_send_event(m_c, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
}

bool clipboard::impl::serve(const xcb_selection_request_event_t& e, xcb_atom_t property) {
  if (e.target == m_targets) {
    const xcb_atom_t targets[] = {m_targets, m_utf8, XCB_ATOM_STRING};
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, e.requestor, property, XCB_ATOM_ATOM, 32, 3, targets);
    return true;
  }
  if (e.target != m_utf8 && e.target != XCB_ATOM_STRING) return false;
  std::string data = e.target == m_utf8 ? m_served : utf8_to_latin1(m_served);
  if (data.size() <= kPieceBytes) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, e.requestor, property, e.target, 8,
                        static_cast<uint32_t>(data.size()), data.data());
    return true;
  }
  // The requestor's deletes of the property ask for each next piece.
  watch_requestor(e.requestor);
  const uint32_t size = static_cast<uint32_t>(data.size());
  xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, e.requestor, property, m_incr, 32, 1, &size);
  m_outgoing[{e.requestor, property}] = outgoing{std::move(data), e.target, 0};
  return true;
}

void clipboard::impl::on_clear(const xcb_selection_clear_event_t& e) {
  if (e.owner == m_window && e.selection == m_clipboard) m_owning = false;
}

void clipboard::impl::on_destroyed(const xcb_destroy_notify_event_t& e) {
  std::erase_if(m_outgoing, [&](const auto& t) { return t.first.first == e.window; });
  m_requestor_masks.erase(e.window);
}

clipboard::clipboard(event_loop& loop) : m_impl(std::make_shared<impl>(loop)) {
  m_impl->subscribe();
  // The round trips above may have pulled events into xcb's queue.
  loop.post({});
}

clipboard::~clipboard() {
  // No handler runs once the subscriptions are gone; what was posted before
  // runs first, then the window goes.
  m_impl->unsubscribe();
  event_loop& loop = m_impl->loop();
  if (!loop.post([impl = m_impl] { impl->close(); })) m_impl->close();
}

void clipboard::write_text(const std::string& text) {
  std::string cut = text;
  cut_text(cut);
  vopa::notify_sink(kArea, [&] { m_impl->loop().call([&] { m_impl->own(std::move(cut)); }); });
}

clipboard::latest_text clipboard::latest() const { return m_impl->latest(); }

uint64_t clipboard::generation() const { return m_impl->generation(); }

}  // namespace x11
