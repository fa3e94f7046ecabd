// Start-up of the crash reporter: the build's environment and endpoint, the environment marker
// in the user's configuration folder, and the database folder in the working directory.
#pragma once

void InitCrashReporting();
