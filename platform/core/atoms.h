#pragma once
// Global atoms: reference-counted strings shared by every window of the
// process, named by small integers in 0xC000..0xFFFF. Names are matched
// without regard to case, as DDE application and topic names are.
#include "platform/core/types.h"

// The atom for the name, its count raised by one; 0 for an empty name, a
// name longer than 255 characters, or a full table.
ATOM GlobalAddAtom(const char* name);
// Lowers the atom's count and removes it at zero. 0 on success, the atom
// itself when it names nothing.
ATOM GlobalDeleteAtom(ATOM atom);
// Copies the name, cut to size - 1 characters and zero-terminated; returns
// the characters copied, 0 when the atom names nothing or size < 1.
UINT GlobalGetAtomName(ATOM atom, char* buffer, int size);
// The atom for the name without changing its count; 0 when there is none.
ATOM GlobalFindAtom(const char* name);
