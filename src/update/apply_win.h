// What a check hands a release over to: the update (download, shut-down of
// the product, installation, restart) or the inform dialog; and the
// agent's restart after an update.
#pragma once

namespace update {

// Applies the release the .info file describes; true when the agent is to
// restart itself afterwards.
bool PerformAutoUpdate();
// Shows the inform the .info file names; true when it was shown.
bool PerformAutoInform();
// Starts the plain agent again with the transient settings and ends this one.
void ReStartAutoUpdateExe();

}  // namespace update
