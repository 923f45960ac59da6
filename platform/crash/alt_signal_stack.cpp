#include "platform/crash/alt_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

std::size_t page_size() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

alt_signal_stack::alt_signal_stack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;

  const std::size_t guard = page_size();
  void* mapping = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  // Stacks grow down: a handler that overruns hits the guard page instead
  // of whatever lies below.
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = size;
  if (::mprotect(mapping, guard, PROT_NONE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, guard + size);
    return;
  }
  m_mapping = mapping;
}

alt_signal_stack::~alt_signal_stack() {
  if (m_mapping == nullptr) return;
  stack_t current{};
  // Only the stack this object installed is taken away; one that something
  // else put in place since stays, and so does the mapping under it.
  if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != base()) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  if (::sigaltstack(&disable, nullptr) != 0) return;
  ::munmap(m_mapping, page_size() + size);
}

void* alt_signal_stack::base() const noexcept {
  return m_mapping ? static_cast<char*>(m_mapping) + page_size() : nullptr;
}

}  // namespace platform
