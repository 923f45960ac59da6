#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "packet/packet.h"

namespace vopa {

// Pushes every element of [first, last) in iteration order, then the number
// of elements as an unsigned 32-bit integer.
template <class Carrier, class Iterator>
struct vopa_packet_iterator {
  static void push(Carrier& c, Iterator first, Iterator last) {
    using value_type = std::remove_cvref_t<decltype(*first)>;
    unsigned int count = 0;
    for (; first != last; ++first, ++count) vopa_packet<value_type>::push(c, *first);
    vopa_packet<unsigned int>::push(c, count);
  }
};

namespace packet_detail {

// The element count of a container being read.
template <packet_carrier C>
unsigned long long pop_count(C& c) {
  unsigned long long count = 0;
  vopa_packet<unsigned long long>::pop(c, count);
  return count;
}

// Room to reserve for `count` elements still to be read. Every element takes
// at least one byte, so no more is reserved than the bytes left could fill,
// and never more than a fixed number: containers nested in the input would
// otherwise each reserve for the whole rest of it. Past that the container
// grows as its elements actually arrive.
constexpr std::size_t max_reserve = 4096;

template <packet_carrier C>
std::size_t reserve_for(unsigned long long count, const C& c) {
  return static_cast<std::size_t>(
      std::min<unsigned long long>({count, packet_io::size(c), max_reserve}));
}

}  // namespace packet_detail

// A map entry: the key, then the value; read back value first.
template <class K, class V>
struct vopa_packet<std::pair<K, V>> {
  template <packet_carrier C>
  static void push(C& c, const std::pair<K, V>& entry) {
    vopa_packet<std::remove_const_t<K>>::push(c, entry.first);
    vopa_packet<V>::push(c, entry.second);
  }

  template <packet_carrier C>
  static void pop(C& c, std::pair<K, V>& entry) {
    vopa_packet<V>::pop(c, entry.second);
    vopa_packet<K>::pop(c, entry.first);
  }
};

// The elements from the last to the first, then the count, so that a reader
// gets them first to last.
template <class T>
struct vopa_packet<std::vector<T>> {
  template <packet_carrier C>
  static void push(C& c, const std::vector<T>& items) {
    vopa_packet_iterator<C, typename std::vector<T>::const_reverse_iterator>::push(
        c, items.rbegin(), items.rend());
  }

  template <packet_carrier C>
  static void pop(C& c, std::vector<T>& items) {
    unsigned long long count = packet_detail::pop_count(c);
    items.clear();
    items.reserve(packet_detail::reserve_for(count, c));
    for (unsigned long long i = 0; i < count; ++i) {
      T item{};
      vopa_packet<T>::pop(c, item);
      items.push_back(std::move(item));
    }
  }
};

template <class T>
struct vopa_packet<std::set<T>> {
  template <packet_carrier C>
  static void push(C& c, const std::set<T>& items) {
    vopa_packet_iterator<C, typename std::set<T>::const_reverse_iterator>::push(
        c, items.rbegin(), items.rend());
  }

  template <packet_carrier C>
  static void pop(C& c, std::set<T>& items) {
    unsigned long long count = packet_detail::pop_count(c);
    items.clear();
    for (unsigned long long i = 0; i < count; ++i) {
      T item{};
      vopa_packet<T>::pop(c, item);
      items.insert(items.end(), std::move(item));
    }
  }
};

// The entries from the smallest key to the largest, then the count. When a
// key repeats, the entry read first (written last) is kept.
template <class K, class V>
struct vopa_packet<std::map<K, V>> {
  template <packet_carrier C>
  static void push(C& c, const std::map<K, V>& entries) {
    vopa_packet_iterator<C, typename std::map<K, V>::const_iterator>::push(c, entries.begin(),
                                                                           entries.end());
  }

  template <packet_carrier C>
  static void pop(C& c, std::map<K, V>& entries) {
    unsigned long long count = packet_detail::pop_count(c);
    entries.clear();
    for (unsigned long long i = 0; i < count; ++i) {
      std::pair<K, V> entry{};
      vopa_packet<std::pair<K, V>>::pop(c, entry);
      entries.insert(entries.begin(), std::move(entry));
    }
  }
};

}  // namespace vopa
