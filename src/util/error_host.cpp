#include "util/error.h"

#include "util/text.h"

// The host has no message table: the code is the message.
std::string SystemCodeText(uint32_t code, const std::string& insert) {
  std::string text = "system error " + IntToStr(code);
  return insert.empty() ? text : insert + ": " + text;
}
