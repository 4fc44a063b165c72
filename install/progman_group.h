#pragma once
// Asks the desktop's program launcher, through a DDE conversation as its
// client, for the "Qelsonic" group with the "Tone Generator" item.
#include "platform/core/types.h"

// dialogWindow is the client; progmanWindow is the dialog's ProgmanWindow,
// which its WM_DDE_ACK handler updates while the initiate broadcast runs
// nested inside this call, hence a reference that is read after it.
void RegisterProgmanGroup(HWND dialogWindow, const HWND& progmanWindow);
