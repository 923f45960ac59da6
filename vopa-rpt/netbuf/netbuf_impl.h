#pragma once

// The byte buffer's implementation table.
//
// Every module exports one such table for its own implementation. A module
// copies exactly one table, the first it installs, into its process table
// (see netbuf::install), and every netbuf handle works only through that
// copy. A plug-in installs its host's table before its own, so all modules of
// a process share one implementation and buffers cross module boundaries as
// plain pointers.
//
// The table crosses module boundaries: it holds plain function pointers with
// plain C argument types, in a fixed order that never changes. "front" flags
// select the front end of a buffer, otherwise the back.
namespace vopa::netbuf_impl {

enum entry : int {
  init_default = 0,  // enables the caches; a set entry 0 marks a table as installed
  destroy = 1,
  create = 2,
  clone_range = 3,
  size = 4,
  append_shared = 5,
  adopt_array = 6,  // takes an array from alloc_memory
  allocate = 7,
  wish_allocate = 8,
  front = 9,
  erase = 10,
  copy_out = 11,
  reserved_12 = 12,  // returns 0
  free_memory = 13,
  iterator_delete = 14,
  iterator_new = 15,
  iterator_copy = 16,
  iterator_valid = 17,
  iterator_get = 18,
  iterator_next = 19,
  alloc_memory = 20,
  reserved_21 = 21,    // returns 0
  append_raw_v1 = 22,  // append_raw that always linearises; never installed
  find = 23,
  compare = 24,
  append_raw = 25,
  append_move = 26,
  init = 27,
  init_caches = 28,
};

constexpr int entry_count = 29;

// The process table leaves out append_raw_v1, so the entries after it move
// down by one slot.
constexpr int slot_count = 28;
constexpr int slot_of(entry e) { return e < append_raw_v1 ? e : e - 1; }

using release_fn = void (*)(void* user);

// The signature of each entry.
template <entry E>
struct signature;
// clang-format off
template <> struct signature<init_default> { using type = void (*)(); };
template <> struct signature<destroy> { using type = void (*)(void* obj); };
template <> struct signature<create> { using type = void* (*)(); };
template <> struct signature<clone_range> {
  using type = void* (*)(const void* obj, int offset, int length);
};
template <> struct signature<size> { using type = int (*)(const void* obj); };
template <> struct signature<append_shared> {
  using type = void (*)(void* obj, const void* other, bool front);
};
template <> struct signature<adopt_array> {
  using type = void (*)(void* obj, char* array, int n, bool front);
};
template <> struct signature<allocate> { using type = char* (*)(void* obj, int n, bool front); };
template <> struct signature<wish_allocate> {
  using type = void (*)(void* obj, int n, bool front, char** p, int* len);
};
template <> struct signature<front> {
  using type = void (*)(void* obj, int max, const char** p, int* len);
};
template <> struct signature<erase> { using type = void (*)(void* obj, int n, bool front); };
// Returns the number of bytes copied.
template <> struct signature<copy_out> {
  using type = int (*)(void* obj, char* dst, int n, bool remove, bool front);
};
template <> struct signature<reserved_12> { using type = int (*)(); };
template <> struct signature<free_memory> { using type = void (*)(void* p); };
template <> struct signature<iterator_delete> { using type = void (*)(void* it); };
template <> struct signature<iterator_new> { using type = void* (*)(const void* obj); };
template <> struct signature<iterator_copy> { using type = void* (*)(const void* it); };
template <> struct signature<iterator_valid> { using type = bool (*)(const void* it); };
template <> struct signature<iterator_get> {
  using type = void (*)(const void* it, const char** p, int* len);
};
template <> struct signature<iterator_next> { using type = void (*)(void* it); };
template <> struct signature<alloc_memory> { using type = char* (*)(int n); };
template <> struct signature<reserved_21> { using type = int (*)(); };
template <> struct signature<append_raw_v1> {
  using type = void (*)(void* obj, char* data, int n, bool front, bool writable,
                        release_fn release, void* user);
};
template <> struct signature<find> { using type = int (*)(const void* obj, char c, int n); };
template <> struct signature<compare> {
  using type = int (*)(const void* obj, const char* data, int n);
};
template <> struct signature<append_raw> {
  using type = void (*)(void* obj, char* data, int n, bool front, bool writable,
                        release_fn release, void* user, bool linearise);
};
template <> struct signature<append_move> {
  using type = void (*)(void* obj, void* other, bool front);
};
template <> struct signature<init> { using type = void (*)(); };
template <> struct signature<init_caches> { using type = void (*)(bool unused, bool enable); };
// clang-format on

// This module's own table of entry_count entries. The host hands its address
// to plug-ins as entry 3 of the host function table.
void** module_table();

}  // namespace vopa::netbuf_impl
