#include "install/progman_group.h"

void RegisterProgmanGroup(HWND, const HWND&) {}
