// The X_ agent's window role: every tick runs the update cycle, and the
// agent's messages reach it.
#include <memory>
#include <string>

#include "stub/entry_points.h"
#include "stub/window.h"
#include "update/agent.h"
#include "update/system_win.h"
#include "util/switches.h"
#include "util/trace.h"

namespace stub {

namespace {

class AgentRole final : public WindowRole {
 public:
  explicit AgentRole(update::Agent& agent) : agent_(agent) {}
  bool OneTick() const override { return false; }
  void Tick() override { agent_.TimerTick(); }
  void ShutDown(uintptr_t ticks) override { agent_.SetQuitCountdown(intptr_t(ticks)); }
  intptr_t Control(uintptr_t code, intptr_t value) override { return agent_.HandleControl(code, value); }

 private:
  update::Agent& agent_;
};

}  // namespace

void RunAgentWindow() {
  host::Host& host = WindowHost();
  const update::AgentSystem system = update::WindowsAgentSystem();
  TraceLog("CheckTestMode");
  system.own.CheckTestMode(true);
  update::Agent agent(host, system);
  // The overrides an agent restart hands on (/TRANSIENTx=, made by the
  // plain agent from /TRANSIENT=) belong to this process: this is the
  // agent that runs the checks they are meant for.
  const std::string transient = GetParamStr("/TRANSIENTx=", "");
  if (!transient.empty()) agent.Files().Transient().Apply(transient);
  // /SleepX=n: the first update check waits n more ticks.
  const int64_t sleepX = GetParamInt("/SleepX=", -1);
  if (sleepX >= 0) agent.SetAutoUpdateTimerCount(-sleepX);
  // What an earlier run left when it ended during an installation.
  agent.Start();
  AgentRole role(agent);
  TraceLog("WinMain");
  // A window that cannot be made ends the agent as any other end does
  // (exit code 0): there is nobody to tell.
  WinMain(role);
}

}  // namespace stub
