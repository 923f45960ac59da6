/*
 * Forwards buffer operations through a table of functions, so the code doing the work can belong
 * to another module. install copies the table once, and call then picks an entry's slot and casts
 * it to that entry's signature. A handle owns one implementation object, which its constructors
 * create, clone or take over and its destructor destroys. Length checks, copying into allocated
 * room and building strings are done here.
 */
#include "netbuf/netbuf.h"

#include <climits>
#include <cstring>
#include <utility>

#include "base/exception.h"
#include "netbuf/netbuf_impl.h"

namespace vopa {
namespace {

namespace impl = netbuf_impl;

// The process table: this module's copy of the first table installed.
void* process_table[impl::slot_count];
void** installed_from = nullptr;

template <impl::entry E>
typename impl::signature<E>::type call() {
  return reinterpret_cast<typename impl::signature<E>::type>(process_table[impl::slot_of(E)]);
}

constexpr int whole_length = INT_MAX;

// Strings longer than a buffer can ever hold are refused up front.
int length_of(std::size_t n, const char* operation) {
  // The check comes before the narrowing cast, which would otherwise turn 4294967297 into 1 and
  // silently lose bytes.
  if (n > static_cast<std::size_t>(INT_MAX)) throw exception::function(operation);
  return static_cast<int>(n);
}

void delete_string(void* s) { delete static_cast<std::string*>(s); }

// Strings up to this size are cheaper to copy than to adopt.
constexpr std::size_t largest_copied_string = 4095;

}  // namespace

bool netbuf::install(void** table) {
  if (process_table[0] || !table || !table[impl::init_default]) return false;
  // The incoming table is indexed by entry number and the process table by slot_of, so the two
  // layouts may differ; append_raw_v1 is left out.
  for (int e = 0; e < impl::entry_count; ++e) {
    if (e == impl::append_raw_v1) continue;
    process_table[impl::slot_of(static_cast<impl::entry>(e))] = table[e];
  }
  installed_from = table;
  return true;
}

void netbuf::init(const init_args& args) {
  call<impl::init_caches>()(args.unused, args.enable_caches);
}

void** netbuf::installed_impl() { return installed_from; }

netbuf::netbuf() : m_imp(call<impl::create>()()) {}

// Without share the handle takes ownership and its destructor destroys impl, so the caller must
// not; with share the caller keeps its own object.
netbuf::netbuf(void* impl, bool share)
    : m_imp(share ? call<impl::clone_range>()(impl, 0, whole_length) : impl) {}

netbuf::netbuf(const netbuf& other) : netbuf(other, 0, whole_length) {}

netbuf::netbuf(const netbuf& other, int offset, int length)
    : m_imp(call<impl::clone_range>()(other.m_imp, offset, length)) {}

netbuf::~netbuf() {
  if (m_imp) call<impl::destroy>()(m_imp);
}

netbuf& netbuf::operator=(const netbuf& other) {
  if (this != &other) assign_from_ptr(other.m_imp);
  return *this;
}

void netbuf::assign_from_ptr(void* impl) {
  // Clone first: the object given may be our own.
  void* clone = call<impl::clone_range>()(impl, 0, whole_length);
  // If the clone throws, the old object is still held; after detach_ptr there is none to destroy.
  if (m_imp) call<impl::destroy>()(m_imp);
  m_imp = clone;
}

void* netbuf::detach_ptr() { return std::exchange(m_imp, nullptr); }

void netbuf::swap(netbuf& other) noexcept { std::swap(m_imp, other.m_imp); }

// The last argument picks the end: false adds at the back, true at the front.
void netbuf::append(const netbuf& other) { call<impl::append_shared>()(m_imp, other.m_imp, false); }

void netbuf::prepend(const netbuf& other) { call<impl::append_shared>()(m_imp, other.m_imp, true); }

void netbuf::append_move(netbuf& other) { call<impl::append_move>()(m_imp, other.m_imp, false); }

void netbuf::append(char c) { *call<impl::allocate>()(m_imp, 1, false) = c; }

void netbuf::append(const char* data, int n) {
  if (n < 1) return;
  std::memcpy(call<impl::allocate>()(m_imp, n, false), data, static_cast<std::size_t>(n));
}

void netbuf::prepend(const char* data, int n) {
  if (n < 1) return;
  std::memcpy(call<impl::allocate>()(m_imp, n, true), data, static_cast<std::size_t>(n));
}

void netbuf::append(const std::string& s) {
  append(s.data(), length_of(s.size(), "netbuf::append"));
}

void netbuf::prepend(const std::string& s) {
  prepend(s.data(), length_of(s.size(), "netbuf::prepend"));
}

void netbuf::append_move(std::string& s, bool copy_small) {
  const int n = length_of(s.size(), "netbuf::append_move");
  if (copy_small && s.size() <= largest_copied_string) {
    append(s.data(), n);
  } else {
    // Checked before the string is given away, so a refusal keeps it.
    if (n > INT_MAX - size()) throw exception::function("netbuf::append_move");
    // The address of the bytes is taken from the heap string after the move, because a short
    // string may keep its bytes inside the object itself. delete_string frees that string once the
    // buffer is done with it. copy_small also serves as the linearise flag.
    auto* held = new std::string(std::move(s));
    call<impl::append_raw>()(m_imp, held->data(), n, false, false, delete_string, held, copy_small);
  }
  // A moved-from string has unspecified content, so it is cleared on this path as well as after a
  // copy.
  s.clear();
}

void netbuf::append_raw(char* data, int n, bool writable, void (*release)(void*), void* user,
                        bool linearise) {
  call<impl::append_raw>()(m_imp, data, n, false, writable, release, user, linearise);
}

// With no release function nobody is told when the last view goes, so the memory must also outlive
// other buffers that came to share the chunk.
void netbuf::append_raw_static(const char* data, int n, bool linearise) {
  // Never written: the chunk is not writable.
  call<impl::append_raw>()(m_imp, const_cast<char*>(data), n, false, false, nullptr, nullptr,
                           linearise);
}

char* netbuf::allocate_back(int n) { return call<impl::allocate>()(m_imp, n, false); }

char* netbuf::allocate_front(int n) { return call<impl::allocate>()(m_imp, n, true); }

void netbuf::wish_allocate_back(int n, char*& p, int& len) {
  call<impl::wish_allocate>()(m_imp, n, false, &p, &len);
}

void netbuf::erase_front(int n) { call<impl::erase>()(m_imp, n, true); }

void netbuf::erase_back(int n) { call<impl::erase>()(m_imp, n, false); }

void netbuf::clear() { erase_front(size()); }

// For copy_out the fourth argument removes the copied bytes and the fifth selects the front:
// false, true here, true, true in take_front and true, false in take_back.
int netbuf::copy_front(char* dst, int n) const {
  return call<impl::copy_out>()(m_imp, dst, n, false, true);
}

int netbuf::take_front(char* dst, int n) {
  return call<impl::copy_out>()(m_imp, dst, n, true, true);
}

int netbuf::take_back(char* dst, int n) {
  return call<impl::copy_out>()(m_imp, dst, n, true, false);
}

int netbuf::size() const { return call<impl::size>()(m_imp); }

int netbuf::find(char c, int n) const { return call<impl::find>()(m_imp, c, n); }

int netbuf::compare(const char* data, int n) const { return call<impl::compare>()(m_imp, data, n); }

void netbuf::front(const char*& p, int& len, int max) const {
  call<impl::front>()(m_imp, max, &p, &len);
}

void netbuf::whole(const char*& p, int& len) const { front(p, len, whole_length); }

std::string netbuf::to_string() const {
  const char* p;
  int len;
  whole(p, len);
  return len > 0 ? std::string(p, static_cast<std::size_t>(len)) : std::string();
}

// Walks the pieces instead of asking for them merged, as to_string does. With pieces of 5, 3 and 4
// bytes and n = 6, skip starts at 6: the first piece lowers it to 1, the second gives its last 2
// bytes and the third all 4.
void netbuf::append_from_back(std::string& s, int n) const {
  const int total = size();
  const int wanted = n < total ? n : total;
  if (wanted <= 0) return;
  s.reserve(s.size() + static_cast<std::size_t>(wanted));
  int skip = total - wanted;
  for (iterator it(*this); it.valid(); it.next()) {
    const char* p;
    int len;
    it.get(p, len);
    if (skip >= len) {
      skip -= len;
      continue;
    }
    s.append(p + skip, static_cast<std::size_t>(len - skip));
    skip = 0;
  }
}

netbuf netbuf::from_string(const std::string& s) {
  return from_buffer(s.data(), length_of(s.size(), "netbuf::from_string"));
}

netbuf netbuf::from_string(const char* s) {
  // A null pointer gives an empty buffer, since append ignores a length of 0.
  return from_buffer(s, s ? length_of(std::strlen(s), "netbuf::from_string") : 0);
}

netbuf netbuf::from_buffer(const char* data, int n) {
  netbuf b;
  b.append(data, n);
  return b;
}

netbuf::iterator::iterator(const netbuf& buffer) : m_it(call<impl::iterator_new>()(buffer.m_imp)) {}

// Each iterator owns the object behind m_it; copying the pointer alone would delete it twice.
netbuf::iterator::iterator(const iterator& other) : m_it(call<impl::iterator_copy>()(other.m_it)) {}

netbuf::iterator::~iterator() { call<impl::iterator_delete>()(m_it); }

bool netbuf::iterator::valid() const { return call<impl::iterator_valid>()(m_it); }

void netbuf::iterator::get(const char*& p, int& len) const {
  call<impl::iterator_get>()(m_it, &p, &len);
}

void netbuf::iterator::next() { call<impl::iterator_next>()(m_it); }

}  // namespace vopa
