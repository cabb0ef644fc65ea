// The roles a start of the stub can play, as the start-up dispatches them.
#pragma once

namespace stub {

// The plain agent makes its X_ agent and starts it.
void CreateAndRun_X_Exe();
// The stub window runs the setup flow of the stub's own package (a setup
// run or a web stub's download) on its first tick; the outcome becomes the
// process's exit code.
void RunSetupWindow();
// The X_ agent: the stub window runs the update cycle every tick until it
// is told to end. /SleepX= and /TRANSIENTx= of its command line apply.
void RunAgentWindow();

}  // namespace stub
