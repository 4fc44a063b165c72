/*
 * Defines the flags that OwlMain fills from ParseSwitches before constructing the application.
 */
#include "app/switches.h"

bool InstallSwitch = false;
bool StartSwitch = false;
