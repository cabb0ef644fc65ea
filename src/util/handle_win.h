// One move-only owner for every kind of Win32 handle. Each kind names its
// invalid value and how it is released, so "released on every path" holds
// by construction: reset() and reassignment close the old handle. A kind
// whose API fails with INVALID_HANDLE_VALUE (files, find handles, snapshots,
// pipes) says so in its traits, so a failed call is never taken for a
// handle and no result needs converting first.
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueAny {
 public:
  using Type = typename Traits::Type;

  UniqueAny() = default;
  explicit UniqueAny(Type h) : h_(h) {}
  ~UniqueAny() { reset(); }
  UniqueAny(UniqueAny&& o) noexcept : h_(o.release()) {}
  UniqueAny& operator=(UniqueAny&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;

  Type get() const { return h_; }
  bool valid() const { return h_ != Traits::Invalid(); }
  explicit operator bool() const { return valid(); }
  Type release() { return std::exchange(h_, Traits::Invalid()); }
  void reset(Type h = Traits::Invalid()) {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = h;
  }
  // For APIs that write a handle through a pointer.
  Type* put() {
    reset();
    return &h_;
  }

 private:
  Type h_ = Traits::Invalid();
};

namespace handle_traits {

template <typename T, void (*CloseFn)(T)>
struct NullInvalid {
  using Type = T;
  static Type Invalid() { return Type(); }
  static void Close(Type h) { CloseFn(h); }
};

inline void CloseKernel(HANDLE h) { ::CloseHandle(h); }
inline void CloseFind(HANDLE h) { ::FindClose(h); }
inline void CloseKey(HKEY h) { ::RegCloseKey(h); }
inline void CloseGdi(HGDIOBJ h) { ::DeleteObject(h); }
inline void DestroyWin(HWND h) { ::DestroyWindow(h); }
inline void CloseAtom(ATOM a) { ::GlobalDeleteAtom(a); }

struct File {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct Find {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};

}  // namespace handle_traits

// Processes, threads, events, jobs: invalid at NULL.
using UniqueHandle = UniqueAny<handle_traits::NullInvalid<HANDLE, handle_traits::CloseKernel>>;
// CreateFile, CreateNamedPipe, CreateToolhelp32Snapshot: invalid at
// INVALID_HANDLE_VALUE.
using UniqueFile = UniqueAny<handle_traits::File>;
// FindFirstFile: invalid at INVALID_HANDLE_VALUE, released by FindClose.
using UniqueFind = UniqueAny<handle_traits::Find>;
using UniqueKey = UniqueAny<handle_traits::NullInvalid<HKEY, handle_traits::CloseKey>>;
using UniqueGdi = UniqueAny<handle_traits::NullInvalid<HGDIOBJ, handle_traits::CloseGdi>>;
using UniqueWindow = UniqueAny<handle_traits::NullInvalid<HWND, handle_traits::DestroyWin>>;
using UniqueGlobalAtom = UniqueAny<handle_traits::NullInvalid<ATOM, handle_traits::CloseAtom>>;

// A window's device context (the screen's for a null window), released with
// the window it came from.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDC() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects an object into a device context and puts the one it replaced
// back when it goes, so that the object can be deleted afterwards.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(dc && object ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};
