#include "util/error.h"

// Never inlined, not even by link-time optimisation: see error.h.
__attribute__((noinline)) Error::Error() = default;
__attribute__((noinline)) Error::Error(const Error& other) = default;
__attribute__((noinline)) Error::Error(Error&& other) noexcept = default;
__attribute__((noinline)) Error& Error::operator=(const Error& other) = default;
__attribute__((noinline)) Error& Error::operator=(Error&& other) noexcept = default;
__attribute__((noinline)) Error::~Error() = default;

Error SystemError(uint32_t code, const std::string& subject) {
  Error e;
  e.fault = Fault::System;
  e.code = code;
  e.subject = subject;
  return e;
}

Error MakeError(Fault fault, const std::string& subject, const std::string& reason, uint32_t code) {
  Error e;
  e.fault = fault;
  e.code = code;
  e.subject = subject;
  e.reason = reason;
  return e;
}

Error MakeError(Fault fault, std::string reason) {
  Error e;
  e.fault = fault;
  e.reason = std::move(reason);
  return e;
}

std::string ErrorText(const Error& error) {
  if (!error) return std::string();
  if (error.reason.empty()) {
    if (error.fault == Fault::System || error.code != 0) return SystemCodeText(error.code, error.subject);
    return error.subject;
  }
  if (error.subject.empty() || error.reason.find(error.subject) != std::string::npos) return error.reason;
  return error.subject + ": " + error.reason;
}

std::string ErrorLine(const Error& error) {
  const std::string words = error.reason.empty() && (error.fault == Fault::System || error.code != 0)
                                ? SystemCodeText(error.code, std::string())
                                : error.reason;
  return error.subject.empty() || words.empty() ? error.subject + words : error.subject + " --- " + words;
}
