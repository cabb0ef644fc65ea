#include "update/rights_win.h"

#include <taskschd.h>

#include "update/rights.h"
#include "util/registry.h"
#include "util/sysinfo.h"

namespace rights {

namespace {

// A BSTR of an ANSI text (null when it cannot be made, which every call
// below refuses); the caller frees it.
BSTR NewBstr(const std::string& s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  const BSTR b = n > 0 ? SysAllocStringLen(nullptr, UINT(n - 1)) : nullptr;
  if (b) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, b, n);
  return b;
}

// A BSTR freed with the object.
struct Bstr {
  BSTR b;
  explicit Bstr(const std::string& s) : b(NewBstr(s)) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
};

// One reference to a COM object, released with the owner.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
};

}  // namespace

bool AgentFolderIsForAllUsers(const std::string& folder) {
  // The 64-bit view holds both program folders on 64-bit Windows; a 32-bit
  // Windows has only the one view and ignores the flag.
  static const char* const kValues[] = {"ProgramFilesDir", "ProgramFilesDir (x86)", "ProgramW6432Dir"};
  for (const char* value : kValues)
    if (FolderIsInside(folder, ReadRegString(kCurrentVersionKey, value, "", true))) return true;
  return false;
}

LogonTask::LogonTask(const std::string& name, const std::string& agentPath) : path_(agentPath), name_(NewBstr(name)) {
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  const VARIANT none{};
  connected_ = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void**>(&service_));
  if (SUCCEEDED(connected_)) connected_ = service_->Connect(none, none, none, none);
  const Bstr root("\\");
  if (SUCCEEDED(connected_)) connected_ = root.b && name_ ? service_->GetFolder(root.b, &folder_) : E_OUTOFMEMORY;
}

LogonTask::~LogonTask() {
  if (folder_) folder_->Release();
  if (service_) service_->Release();
  if (com_) CoUninitialize();
  SysFreeString(name_);
}

bool LogonTask::Registered() {
  Ref<IRegisteredTask> registered;
  return folder_ && SUCCEEDED(folder_->GetTask(name_, &registered.p));
}

HRESULT LogonTask::Register() {
  const Bstr xml(LogonTaskXml(path_));  // a BSTR needs no XML declaration
  if (!folder_) return connected_;
  if (!xml.b) return E_OUTOFMEMORY;
  const VARIANT none{};
  Ref<IRegisteredTask> registered;
  return folder_->RegisterTask(name_, xml.b, TASK_CREATE_OR_UPDATE, none, none, TASK_LOGON_GROUP, none,
                               &registered.p);
}

HRESULT LogonTask::Run() {
  Ref<IRegisteredTask> registered;
  Ref<IRunningTask> running;
  const VARIANT none{};
  HRESULT hr = folder_ ? folder_->GetTask(name_, &registered.p) : connected_;
  if (SUCCEEDED(hr)) hr = registered.p->Run(none, &running.p);
  return hr;
}

}  // namespace rights
