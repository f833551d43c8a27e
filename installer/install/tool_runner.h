// Starting the external installer tools (DPInst, the maker's cleaner tool) and waiting for them.
// The tool is chosen by the machine's native processor architecture, and WOW64 file-system
// redirection is off while the child runs.
#pragma once

#include <string>

void RunCleanerTool();
void RunDpinstUninstall(std::u16string infPath);
void RunDpinstInstall(std::u16string folderPath);
