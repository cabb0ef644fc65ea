// Folders and files that a run makes for itself in places where other
// processes of the same user can write (the temp folder, the root of a
// fixed drive). An elevated run must never use a folder or a file that such
// a process made: it would run or trust what that process put there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "util/handle_win.h"

// The security descriptor of a protected folder: an access list of its own
// (SE_DACL_PROTECTED, so nothing is inherited from the folder above) in
// which SYSTEM and the Administrators group have full control and the user
// of this process's token may only read and run what is in it; the OWNER
// RIGHTS entry limits the folder's owner to the same, whatever ownership
// would give. Every entry is inherited by the files and folders made in it.
// The owner is the Administrators group (an elevated administrator's token
// may own objects by that group). The descriptor points into this object.
class ProtectedFolderSecurity {
 public:
  ProtectedFolderSecurity();
  ProtectedFolderSecurity(const ProtectedFolderSecurity&) = delete;
  ProtectedFolderSecurity& operator=(const ProtectedFolderSecurity&) = delete;
  // False when the process token's user could not be read.
  bool ok() const { return ok_; }
  SECURITY_DESCRIPTOR* descriptor() { return &sd_; }
  // Leaves the owner to the system's default for this token.
  void DefaultOwner() { SetSecurityDescriptorOwner(&sd_, nullptr, FALSE); }

 private:
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE user_[SECURITY_MAX_SID_SIZE] = {};
  BYTE ownerRights_[SECURITY_MAX_SID_SIZE] = {};
  DWORD acl_[128] = {};  // room for four entries of the largest SIDs
  SECURITY_DESCRIPTOR sd_ = {};
  bool ok_ = false;
};

// Creates folder (its parent must exist) and opens it in one step, so the
// handle is to the folder this call made, never to one put in its place.
// With protect the folder gets the ProtectedFolderSecurity descriptor (when
// the token may not name the Administrators group as owner, the default
// owner is taken); without it the folder takes the rights of its parent, as
// any new folder does. The handle lets others read and write in the folder
// but neither rename nor remove it (nor, on NTFS, any folder above it)
// while it is open. Invalid when the name exists already (*existed is set:
// a folder someone else made is never taken) or the folder cannot be made;
// *error then says why. *made_with receives the descriptor's text form
// (SDDL) for the debug channel when protected.
UniqueFile CreateHeldFolder(const std::string& folder, bool protect, bool* existed, std::string* error,
                            std::string* madeWith = nullptr);

// Opens an existing folder the same way (rename and removal refused while
// the handle is open). A link (junction or symbolic link) is not followed
// and gives no handle, nor does a file.
UniqueFile HoldFolder(const std::string& folder);

// Writes bytes into a file that does not exist yet (CREATE_NEW): a name that
// exists already fails, whatever it is. When every byte was written and
// dosStamp is not 0 the last-write time is set from it. On failure *error
// says why; what was written stays.
bool SaveNewFile(const std::string& path, const std::string& bytes, uint32_t dosStamp, std::string* error);

// A security descriptor's owner and access list in the system's text form
// (SDDL); empty when the system cannot write it.
std::string SecurityText(SECURITY_DESCRIPTOR* sd);
