#pragma once
// The two command-line switches. Start-up sets them once, before the
// application object exists; the tone dialog's set-up reads them.

// "/install" as the first argument: register the launcher group.
extern bool InstallSwitch;
// "/start" as the first argument: start playing at once.
extern bool StartSwitch;
