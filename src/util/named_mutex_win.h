// A named mutex that this thread may hold: opened by name, taken, and
// released and closed on every path by its owner object. Used where one
// step must be done by one process at a time across the session (the
// single X_ agent of an agent).
#pragma once

#include <cstdint>
#include <string>

#include "util/handle_win.h"

class NamedMutex {
 public:
  NamedMutex() = default;
  // Opens the mutex of that name, creating it when no process has it open;
  // not taken yet. An empty name, or one the system refuses, leaves an
  // object whose Take calls fail. With forAdministrators the name lies in
  // a private namespace bound to the Administrators group, which no
  // process without that group enabled in its token (an unelevated one)
  // can create or enter, so none can take the name first; where the
  // system has no private namespaces, the plain "Local\" name is used (the
  // debug channel says which).
  explicit NamedMutex(const std::string& name, bool forAdministrators = false);
  ~NamedMutex() { Release(); }
  NamedMutex(NamedMutex&& o) noexcept
      : space_(std::move(o.space_)), handle_(std::move(o.handle_)), held_(o.held_) {
    o.held_ = false;
  }
  NamedMutex& operator=(NamedMutex&& o) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex when no one holds it; one left held by a process that
  // has ended counts as free. Whether this thread holds it now.
  bool TryTake();
  // Waits up to ms for the mutex, serving this thread's messages meanwhile.
  // Whether this thread holds it now.
  bool TakeWithin(uint32_t ms);
  // Lets it go (nothing when not held); the handle stays open.
  void Release();
  bool Held() const { return held_; }

 private:
  // The private namespace, held open while the mutex is: the namespace
  // (and the names in it) goes when its last handle closes.
  struct ClosePrivate {
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type h);
  };
  UniqueAny<ClosePrivate> space_;
  UniqueHandle handle_;
  bool held_ = false;
};
