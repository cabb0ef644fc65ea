#include "util/error.h"
#include "util/sysinfo.h"

std::string SystemCodeText(uint32_t code, const std::string& insert) { return ErrorCodeText(code, insert); }
