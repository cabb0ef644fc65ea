// Protected folders made and held in one step, and files written new.
#include "env/protected_win.h"

#include <winternl.h>
#include <sddl.h>

#include <vector>

#include "env/files.h"
#include "util/sysinfo.h"
#include "util/token_win.h"
#include "util/unlinked_file_win.h"

namespace {

constexpr DWORD kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr DWORD kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// What a held folder's handle may do: list it, and no more.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
// Others may read and write in the folder, but neither rename nor remove it.
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

constexpr LONG kStatusNameCollision = LONG(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
constexpr LONG kStatusInvalidOwner = LONG(0xC000005A);   // STATUS_INVALID_OWNER

bool MakeSid(BYTE* out, SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD first, DWORD second) {
  if (!InitializeSid(out, &authority, count)) return false;
  *GetSidSubAuthority(out, 0) = first;
  if (count > 1) *GetSidSubAuthority(out, 1) = second;
  return true;
}

// The NT form of a Win32 path for NtCreateFile: \??\C:\..., \??\UNC\server\...
// Empty for anything that is not a full path. (A vector, not std::wstring:
// the library's prebuilt wide string would bring its exception tables.)
std::vector<wchar_t> NtPathOf(const std::string& path) {
  std::vector<wchar_t> none;
  const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 1) return none;
  std::vector<wchar_t> wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  // Normalised as the Win32 functions would (".", "..", "/"), since the
  // NT path is taken as it stands.
  const DWORD room = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);
  if (room == 0) return none;
  std::vector<wchar_t> full(room, L'\0');
  const DWORD got = GetFullPathNameW(wide.data(), room, full.data(), nullptr);
  if (got == 0 || got >= room) return none;
  const wchar_t* p = full.data();
  const wchar_t* end = p + got;
  const wchar_t* prefix = L"\\??\\";
  if (got >= 4 && p[0] == L'\\' && p[1] == L'\\' && p[2] == L'?' && p[3] == L'\\') {
    p += 4;  // \\?\C:\... names the same as \??\C:\...
  } else if (got >= 2 && p[0] == L'\\' && p[1] == L'\\') {
    prefix = L"\\??\\UNC\\";
    p += 2;
  } else if (!(got >= 3 && p[1] == L':' && p[2] == L'\\')) {
    return none;
  }
  // Sized once and filled by hand: a range insert is a large template.
  std::vector<wchar_t> result(size_t(lstrlenW(prefix) + (end - p)), L'\0');
  wchar_t* out = result.data();
  while (*prefix) *out++ = *prefix++;
  while (p < end) *out++ = *p++;
  return result;
}

using NtCreateFileFn = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG,
                                     ULONG, ULONG, ULONG, void*, ULONG);
using NtStatusToErrorFn = ULONG(WINAPI*)(LONG);

// Creates the folder and opens it with the one call that does both.
// Answers the status; *handle is set on success.
LONG CreateAndOpen(std::vector<wchar_t>& ntPath, SECURITY_DESCRIPTOR* sd, HANDLE* handle) {
  static const auto create = reinterpret_cast<NtCreateFileFn>(LoadProc("ntdll.dll", "NtCreateFile"));
  if (!create) return LONG(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  UNICODE_STRING name;
  name.Buffer = ntPath.data();
  name.Length = name.MaximumLength = USHORT(ntPath.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, sd);
  IO_STATUS_BLOCK io = {};
  return create(handle, kHoldAccess, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kHoldShare, FILE_CREATE,
                FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

DWORD ErrorOfStatus(LONG status) {
  static const auto toError = reinterpret_cast<NtStatusToErrorFn>(LoadProc("ntdll.dll", "RtlNtStatusToDosError"));
  return toError ? DWORD(toError(status)) : ERROR_GEN_FAILURE;
}

}  // namespace

ProtectedFolderSecurity::ProtectedFolderSecurity() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  PACL acl = reinterpret_cast<PACL>(acl_);
  ok_ = MakeSid(system_, nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0) &&
        MakeSid(admins_, nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS) &&
        MakeSid(ownerRights_, creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0) && TokenUserSid(nullptr, user_) &&
        InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, FILE_ALL_ACCESS, system_) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, FILE_ALL_ACCESS, admins_) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, kReadAndRun, user_) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, kReadAndRun, ownerRights_) &&
        InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
        SetSecurityDescriptorOwner(&sd_, admins_, FALSE);
}

UniqueFile CreateHeldFolder(const std::string& folder, bool protect, bool* existed, std::string* error,
                            std::string* madeWith) {
  *existed = false;
  std::vector<wchar_t> ntPath = NtPathOf(folder);
  if (ntPath.empty()) {
    *error = folder + " is not a full path";
    return UniqueFile();
  }
  ProtectedFolderSecurity security;
  if (protect && !security.ok()) {
    *error = LastErrorText();
    return UniqueFile();
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  LONG status = CreateAndOpen(ntPath, protect ? security.descriptor() : nullptr, &handle);
  if (protect && status == kStatusInvalidOwner) {
    // The token cannot name the group as owner: its default owner is
    // limited by the OWNER RIGHTS entry all the same.
    security.DefaultOwner();
    status = CreateAndOpen(ntPath, security.descriptor(), &handle);
  }
  if (status < 0) {
    *existed = status == kStatusNameCollision;
    *error = ErrorCodeText(ErrorOfStatus(status), folder);
    return UniqueFile();
  }
  if (protect && madeWith) *madeWith = SecurityText(security.descriptor());
  return UniqueFile(handle);
}

UniqueFile HoldFolder(const std::string& folder) {
  UniqueFile hold(CreateFileA(folder.c_str(), kHoldAccess, kHoldShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (hold && (!GetFileInformationByHandle(hold.get(), &info) ||
               (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                   FILE_ATTRIBUTE_DIRECTORY))
    hold.reset();
  return hold;
}

bool SaveNewFile(const std::string& path, const std::string& bytes, uint32_t dosStamp, std::string* error) {
  UniqueFile file = OpenUnlinked(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (!file) {
    *error = LastErrorText(path);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = DWORD(bytes.size() - done > (1u << 24) ? (1u << 24) : bytes.size() - done);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr) || written == 0) {
      *error = LastErrorText(path);
      return false;
    }
    done += written;
  }
  if (dosStamp != 0) SetFileDosStamp(file.get(), dosStamp);
  if (!CloseHandle(file.release())) {
    *error = LastErrorText(path);
    return false;
  }
  return true;
}

std::string SecurityText(SECURITY_DESCRIPTOR* sd) {
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1,
                                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                            &text, nullptr) ||
      !text)
    return std::string();
  std::string result(text);
  LocalFree(text);
  return result;
}
