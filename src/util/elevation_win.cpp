// The elevation test over the process token.
#include <windows.h>

#include "util/elevation.h"
#include "util/handle_win.h"

bool ProcessIsElevated() {
  static int elevated = -1;  // one thread: no guard needed
  if (elevated >= 0) return elevated == 1;
  elevated = 0;
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION answer = {};
  DWORD size = 0;
  // Before Vista the information class is unknown and the call fails; an
  // answer of another size is not trusted either.
  if (GetTokenInformation(token.get(), TokenElevation, &answer, sizeof answer, &size) && size == sizeof answer)
    elevated = answer.TokenIsElevated ? 1 : 0;
  return elevated == 1;
}
