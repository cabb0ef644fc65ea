// The named mutex over CreateMutex and the message-serving wait.
#include "util/named_mutex_win.h"

#include <windows.h>

#include "util/debug.h"
#include "util/wait.h"

namespace {

// The namespace's name and the boundary's: the alias a mutex name starts
// with inside it.
constexpr wchar_t kSpace[] = L"OndrixAgents";

// Creates or opens the namespace bound to the Administrators group, its
// own access list giving SYSTEM and the Administrators group every right
// and nobody else any. Null where the system has none, or refuses it (an
// unelevated token).
HANDLE OpenAdministratorsSpace() {
  // A boundary the system cannot make means no namespaces (and the other
  // entry points may then be stubs that must not be called).
  HANDLE boundary = CreateBoundaryDescriptorW(kSpace, 0);
  if (!boundary) return nullptr;
  BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD n1 = sizeof admins, n2 = sizeof system;
  DWORD acl[64];
  SECURITY_DESCRIPTOR sd;
  HANDLE space = nullptr;
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n1) &&
      CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n2) && AddSIDToBoundaryDescriptor(&boundary, admins) &&
      InitializeAcl(reinterpret_cast<ACL*>(acl), sizeof acl, ACL_REVISION) &&
      AddAccessAllowedAce(reinterpret_cast<ACL*>(acl), ACL_REVISION, GENERIC_ALL, admins) &&
      AddAccessAllowedAce(reinterpret_cast<ACL*>(acl), ACL_REVISION, GENERIC_ALL, system) &&
      InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<ACL*>(acl), FALSE)) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
    space = CreatePrivateNamespaceW(&sa, boundary, kSpace);
    if (!space && GetLastError() == ERROR_ALREADY_EXISTS) space = OpenPrivateNamespaceW(boundary, kSpace);
  }
  DeleteBoundaryDescriptor(boundary);
  return space;
}

// "Local\name" -> "name": a private namespace holds the name itself.
std::string BareName(const std::string& name) {
  const size_t slash = name.find('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

void NamedMutex::ClosePrivate::Close(HANDLE h) {
  ClosePrivateNamespace(h, 0);
}

NamedMutex::NamedMutex(const std::string& name, bool forAdministrators) {
  if (name.empty()) return;
  if (forAdministrators) space_.reset(OpenAdministratorsSpace());
  if (space_) {
    // The names are the agent's own (ASCII): widened byte by byte.
    wchar_t full[MAX_PATH] = {};
    size_t n = 0;
    for (const wchar_t* p = kSpace; *p;) full[n++] = *p++;
    full[n++] = L'\\';
    for (const char c : BareName(name))
      if (n + 1 < MAX_PATH) full[n++] = wchar_t(static_cast<unsigned char>(c));
    handle_.reset(CreateMutexW(nullptr, FALSE, full));
  } else {
    if (forAdministrators) DebugPidLine(" ==== no private namespace for " + name + ": the session's name is used");
    handle_.reset(CreateMutexA(nullptr, FALSE, name.c_str()));
  }
}

NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept {
  if (this != &o) {
    Release();
    handle_ = std::move(o.handle_);
    space_ = std::move(o.space_);
    held_ = o.held_;
    o.held_ = false;
  }
  return *this;
}

bool NamedMutex::TryTake() { return TakeWithin(0); }

bool NamedMutex::TakeWithin(uint32_t ms) {
  if (held_ || !handle_) return held_;
  const HANDLE h = handle_.get();
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD passed = GetTickCount() - start;
    const DWORD left = passed < ms ? ms - passed : 0;
    // Messages wake the wait too, so that the thread's windows stay served.
    const DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, left, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) return held_ = true;
    if (r != WAIT_OBJECT_0 + 1 || left == 0) return false;
    ServeMessages();
  }
}

void NamedMutex::Release() {
  if (held_ && handle_) ReleaseMutex(handle_.get());
  held_ = false;
}
