#pragma once

#include <string>

namespace vopa {

// The byte buffer of all network, file, packet and codec code.
//
// A netbuf is one pointer to an implementation object. Its bytes live in
// reference-counted chunks and the buffer is a sequence of views onto them,
// so copying, slicing, appending one buffer to another and handing a buffer
// to another module share chunks instead of copying bytes. A shared chunk is
// never written in place, so no buffer ever sees another one's writes.
//
// Every operation goes through the process table that netbuf::install filled
// (see base/netbuf_impl.h); start-up installs it before anything else runs.
//
// Sizes are signed 32-bit. An operation that would take a buffer past
// 2147483647 bytes throws vopa::exception (the function exception of the
// operation) and leaves the buffer unchanged. Out-of-range requests are
// clamped: erasing or copying more than the buffer holds affects only what is
// there, a length of zero or less does nothing. Allocation failures throw
// std::bad_alloc.
//
// A netbuf is not synchronised: one thread uses it at a time. Operations
// marked const do not change the bytes, but front(), whole() and to_string()
// may merge views.
class netbuf {
 public:
  // --- the process table ---------------------------------------------------

  struct init_args {
    bool unused = false;
    bool enable_caches = false;  // the size-class caches of chunk memory
  };

  // Copies `table` (a module's implementation table) into this module's
  // process table, unless a table is installed already; true when it did.
  // The first install wins, so a plug-in that installs its host's table
  // before its own uses the host's implementation only. A null table, or one
  // without its first entry, installs nothing.
  static bool install(void** table);
  // Sets up the installed implementation; only the first call in a process
  // counts. The host calls it once at start-up with the caches on.
  static void init(const init_args& args);
  // The table that install copied, or null before: tells which module's
  // implementation this module uses.
  static void** installed_impl();

  // --- handles ---------------------------------------------------------------

  netbuf();
  // Takes over an implementation object, or with `share` holds a clone of
  // all of it.
  netbuf(void* impl, bool share);
  netbuf(const netbuf& other);
  // Shares `length` bytes of `other` from `offset`.
  netbuf(const netbuf& other, int offset, int length);
  ~netbuf();
  netbuf& operator=(const netbuf& other);
  // Holds a clone of all of the given implementation object instead.
  void assign_from_ptr(void* impl);

  void* get_ptr() const { return m_imp; }
  // Gives the implementation object away; the handle is null afterwards and
  // only destruction or assignment may follow.
  void* detach_ptr();
  void swap(netbuf& other) noexcept;

  // --- adding bytes -----------------------------------------------------------

  // Share the other buffer's chunks (a buffer may be added to itself).
  void append(const netbuf& other);
  void prepend(const netbuf& other);
  // Moves all of `other` to the back, leaving it empty.
  void append_move(netbuf& other);

  void append(char c);
  void append(const char* data, int n);
  void prepend(const char* data, int n);
  void append(const std::string& s);
  void prepend(const std::string& s);
  // With `copy_small` and at most 4095 bytes the string is copied; otherwise
  // its storage is adopted without copying. The string is left empty.
  void append_move(std::string& s, bool copy_small);

  // Adds caller memory at the back without copying. `release(user)` runs
  // once the buffer no longer refers to the memory (at once for n <= 0);
  // `writable` lets the buffer write into it while no other buffer shares
  // it. With `linearise` a buffer of too many pieces is flattened.
  void append_raw(char* data, int n, bool writable, void (*release)(void*), void* user,
                  bool linearise);
  // Memory that outlives the buffer and is never written.
  void append_raw_static(const char* data, int n, bool linearise);

  // The address of n new writable bytes at one end; null for n < 1.
  char* allocate_back(int n);
  char* allocate_front(int n);
  // As much room at the back as is cheaply available (at least 1 byte for
  // n >= 1, possibly more or less than n); erase what is left unused.
  void wish_allocate_back(int n, char*& p, int& len);

  // --- removing and reading bytes --------------------------------------------

  void erase_front(int n);
  void erase_back(int n);
  void clear();
  // Copy min(n, size()) bytes in order and return how many; take_* also
  // removes them. take_back copies the last bytes.
  int copy_front(char* dst, int n) const;
  int take_front(char* dst, int n);
  int take_back(char* dst, int n);

  int size() const;
  bool empty() const { return size() == 0; }
  // Offset of the first `c` within the first n bytes, or -1.
  int find(char c, int n) const;
  // memcmp-style sign; when one is the start of the other, the longer is
  // greater.
  int compare(const char* data, int n) const;

  // Makes the leading bytes contiguous and returns the first piece. Pieces
  // no longer than max / 2 are merged until `max` bytes are reached, so the
  // result may be shorter or longer than `max`. Null and 0 when empty.
  void front(const char*& p, int& len, int max) const;
  // All bytes in one piece.
  void whole(const char*& p, int& len) const;
  std::string to_string() const;
  // Appends the last min(n, size()) bytes to `s`.
  void append_from_back(std::string& s, int n) const;

  static netbuf from_string(const std::string& s);
  static netbuf from_string(const char* s);
  static netbuf from_buffer(const char* data, int n);

  // Walks the pieces of a buffer, which must not change meanwhile.
  class iterator {
   public:
    explicit iterator(const netbuf& buffer);
    iterator(const iterator& other);
    iterator& operator=(const iterator&) = delete;
    ~iterator();

    bool valid() const;
    // The current piece; null and 0 past the end.
    void get(const char*& p, int& len) const;
    void next();

   private:
    void* m_it;
  };

 private:
  void* m_imp;
};

}  // namespace vopa
