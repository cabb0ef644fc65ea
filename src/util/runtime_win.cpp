// The run-time's failure points in the Windows build, which has no
// exceptions: each ends the run through FatalFailure instead of throwing.
//
// Replacing them also keeps the library's own versions out, which build
// std::logic_error and friends on a second, reference-counted string
// implementation and need the unwinder; operator new is replaced for the
// same reason. std::string is instantiated here, in code built without
// exceptions, so the library's prebuilt copy (and its exception tables)
// stays out of the program as well.
#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>

#include "util/debug.h"
#include "util/fatal.h"

namespace {

FatalCleanup g_cleanup = nullptr;
bool g_ending = false;

}  // namespace

void SetFatalCleanup(FatalCleanup cleanup) { g_cleanup = cleanup; }

void FatalFailure(const char* what) {
  // A failure while reporting or cleaning up (memory may be what ran out)
  // comes back here and ends the process at once.
  if (!g_ending) {
    g_ending = true;
    // wsprintf stops at 1,024 characters, and so does the buffer.
    char line[1025];
    const int n = wsprintfA(line, "%lu ==== UNHANDLED FAILURE: %.200s\r\n",
                            static_cast<unsigned long>(GetCurrentProcessId()), what ? what : "run-time failure");
    if (n > 0) DebugWrite(line, size_t(n));
    if (g_cleanup) g_cleanup();
  }
  ExitProcess(kFatalExitCode);
}

namespace std {

void __throw_bad_alloc() { FatalFailure("out of memory"); }
void __throw_bad_array_new_length() { FatalFailure("out of memory"); }
void __throw_bad_function_call() { FatalFailure("bad function call"); }
void __throw_bad_cast() { FatalFailure("bad cast"); }
void __throw_bad_typeid() { FatalFailure("bad typeid"); }
void __throw_bad_exception() { FatalFailure("bad exception"); }
void __throw_logic_error(const char* s) { FatalFailure(s); }
void __throw_domain_error(const char* s) { FatalFailure(s); }
void __throw_invalid_argument(const char* s) { FatalFailure(s); }
void __throw_length_error(const char* s) { FatalFailure(s); }
void __throw_out_of_range(const char* s) { FatalFailure(s); }
// The library's format starts with the failing function's name ("%s: __pos
// (which is %zu) > ..."): that name is what the report needs.
void __throw_out_of_range_fmt(const char* fmt, ...) {
  char what[200] = "out of range";
  if (fmt && fmt[0] == '%' && fmt[1] == 's') {
    va_list args;
    va_start(args, fmt);
    const char* function = va_arg(args, const char*);
    va_end(args);
    if (function) wsprintfA(what, "%.150s: out of range", function);
  }
  FatalFailure(what);
}
void __throw_runtime_error(const char* s) { FatalFailure(s); }
void __throw_range_error(const char* s) { FatalFailure(s); }
void __throw_overflow_error(const char* s) { FatalFailure(s); }
void __throw_underflow_error(const char* s) { FatalFailure(s); }

}  // namespace std

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  FatalFailure("out of memory");
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

template class std::basic_string<char>;
