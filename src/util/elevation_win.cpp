// The elevation test over the process token, and a token's user.
#include <windows.h>

#include "util/elevation.h"
#include "util/handle_win.h"
#include "util/token_win.h"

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

bool TokenUserSid(HANDLE token, BYTE* out) {
  UniqueHandle own;
  if (!token && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put())) token = own.get();
  DWORD buffer[(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
  DWORD size = 0;
  if (!token || !GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return false;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  return IsValidSid(sid) && CopySid(SECURITY_MAX_SID_SIZE, out, sid);
}
