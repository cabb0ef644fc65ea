// Whether this process runs with administrator rights that other processes
// of the same user lack: an elevated process must not trust or run anything
// that such a process could have written.
#pragma once

// True when the process token says it is elevated (TokenElevation; asked
// once per process). False where the system cannot tell (no such query
// before Vista, where an administrator's processes are all alike) and for
// an ordinary user.
bool ProcessIsElevated();
