// The flows' results and exit codes, and the two flows over setup::System
// (their steps are in flow_steps.h).
#include <memory>
#include <string>

#include "package/extract.h"
#include "package/reader.h"
#include "setup/flow.h"
#include "setup/flow_steps.h"
#include "ui/markup.h"
#include "util/debug.h"
#include "util/text.h"

namespace setup {

StepResult StepResult::End(Outcome outcome, Fault fault, std::string message) {
  StepResult result;
  result.outcome = outcome;
  result.detail.fault = fault;
  result.detail.reason = std::move(message);
  return result;
}

unsigned ExitCodeOf(Outcome outcome, unsigned engineCode) {
  switch (outcome) {
    case Outcome::EngineRan:
      return engineCode;
    case Outcome::Declined:
      return kExitCancelled;
    case Outcome::Damaged:
      return kExitDamaged;
    case Outcome::Failed:
      return kExitFailed;
    case Outcome::GoOn:
      break;
  }
  return 0;
}

std::string BadPackageText(const TGFileInfo& r, const std::string& reason) {
  std::string text = r.Text("s7", "Bad CRC!<P>This indicates that your setup file might be corrupted...");
  if (!reason.empty()) text += "<P><P>" + reason;
  return text;
}

EngineRun RunSetup(const SetupRequest& request, const System& system, host::Host& host) {
  return steps::RunSetupOver(request, system, host);
}

EngineRun RunWeb(const TGFileInfo& own, const SetupRequest& base, const System& system, host::Host& host) {
  return steps::RunWebOver(own, base, system, host);
}

void ShowPackageError(const System& system, const TGFileInfo& package, const std::string& text) {
  steps::ShowPackageError(system, package, text);
}

}  // namespace setup
