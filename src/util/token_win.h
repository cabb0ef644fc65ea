// Who an access token belongs to.
#pragma once

#include <windows.h>

// Copies the user SID of `token` (null: this process's own token) into
// `out`, which holds SECURITY_MAX_SID_SIZE bytes; false when the token
// cannot be opened or read.
bool TokenUserSid(HANDLE token, BYTE* out);
