// The log-on task through the Task Scheduler of the system the tests run
// on: a missing task, one registered from the agent's definition, one of
// the same name that starts another program, and a request to run it.
#include <gtest/gtest.h>

#include <windows.h>

#include <taskschd.h>

#include <string>

#include "update/rights.h"
#include "update/rights_win.h"
#include "util/text.h"

namespace {

// Removes the task through the scheduler's own interface at the end of a
// case, whatever the case left.
struct TaskRemover {
  std::wstring name;
  ~TaskRemover() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskService* service = nullptr;
    ITaskFolder* folder = nullptr;
    const VARIANT none{};
    BSTR root = SysAllocString(L"\\");
    BSTR task = SysAllocString(name.c_str());
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                   reinterpret_cast<void**>(&service))) &&
        SUCCEEDED(service->Connect(none, none, none, none)) && SUCCEEDED(service->GetFolder(root, &folder))) {
      folder->DeleteTask(task, 0);
      folder->Release();
    }
    if (service) service->Release();
    SysFreeString(task);
    SysFreeString(root);
    CoUninitialize();
  }
};

// Where the Task Scheduler service does not run, every call fails with the
// connection's error, and the agent goes on without a task.
TEST(LogonTaskWin, IsRegisteredFoundAndAskedToRun) {
  const std::string name = "AutoUpdate.stubtest" + IntToStr(GetCurrentProcessId());
  TaskRemover remover{std::wstring(name.begin(), name.end())};
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  // A program that ends at once if the scheduler runs it.
  const std::string program = std::string(system) + "\\hostname.exe";
  rights::LogonTask task(name, program);
  EXPECT_FALSE(task.Registered());
  const HRESULT registered = task.Register();
  if (registered == SCHED_E_SERVICE_NOT_RUNNING) GTEST_SKIP() << "the Task Scheduler service does not run here";
  ASSERT_EQ(registered, S_OK);
  EXPECT_TRUE(task.Registered());
  EXPECT_FALSE(rights::LogonTask(name + "x", program).Registered());
  // Registered again: replaced, not refused.
  EXPECT_EQ(task.Register(), S_OK);
  // Wine's scheduler keeps the task but cannot run one on demand.
  const HRESULT run = task.Run();
  EXPECT_TRUE(SUCCEEDED(run) || run == E_NOTIMPL) << std::hex << run;
  EXPECT_EQ(rights::LogonTask(name + "x", program).Run(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
