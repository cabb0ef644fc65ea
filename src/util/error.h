// One error value for every unit boundary. A failure is captured where it
// happens (the system's code on the failing line, the thing it concerns)
// and travels as this value; it becomes words only where a person or the
// trace reads it (ErrorText), so that callers can branch on what failed.
#pragma once

#include <cstdint>
#include <string>

// What kind of failure it is: what a caller branches on.
enum class Fault : uint8_t {
  None = 0,
  System,     // the system refused a step: `code` is its error code
  Damaged,    // input is not what it must be (a package, a file from a server)
  Refused,    // a check said no (a signature, a token, a size, a rule)
  Cancelled,  // the user, or the end of the window, stopped it
  Network,    // a transfer failed: `code` is WinINet's code or the HTTP status
};

struct Error {
  Fault fault = Fault::None;
  uint32_t code = 0;     // the system's code or the HTTP status; 0 when none
  std::string subject;   // what it concerns: a path, an address; may be empty
  std::string reason;    // words a portable layer already has (zlib's, a check's); may be empty

  // Made, moved, copied and released in one place each (error.cpp), not
  // inline wherever an error is returned or dropped: two strings handled
  // inline at each of the stub's many failure paths cost it dearly.
  Error();
  Error(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other);
  Error& operator=(Error&& other) noexcept;
  ~Error();

  // True for a failure, so that `if (Error e = Step()) ...` reads as "if it failed".
  explicit operator bool() const { return fault != Fault::None; }
  bool Is(Fault f) const { return fault == f; }
};

// A step the system refused with `code` (GetLastError's, say) on `subject`.
Error SystemError(uint32_t code, const std::string& subject = std::string());
// A failure of another kind, with words of its own.
Error MakeError(Fault fault, const std::string& subject, const std::string& reason, uint32_t code = 0);
// The same without a subject, the words moved in: the cheap form for the
// many failure paths whose words say everything (each such path of the
// stub then costs one call, not a copy of two strings).
Error MakeError(Fault fault, std::string reason);

// The words of an error, for a box or the trace: the reason when there is
// one, else the system's message for the code with the subject in its
// place for a name; the subject goes in front of a reason that does not
// hold it ("<subject>: <reason>"). Empty for no error.
std::string ErrorText(const Error& error);

// The same words in the form of this system's error lines: "<subject> ---
// <reason, else the system's message for the code>" (the message without
// the subject in it); the words alone when there is no subject. Empty for
// no error.
std::string ErrorLine(const Error& error);

// The system's message for a code (FormatMessage on Windows; a plain
// "system error N" on the host, where there is no such table).
std::string SystemCodeText(uint32_t code, const std::string& insert);
