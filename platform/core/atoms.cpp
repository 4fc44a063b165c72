/*
 * Keeps a process-wide table of counted names in which an atom is a slot's index plus 0xC000.
 * Adding a known name raises its count, and deleting lowers it until the slot is free for another
 * name. The public functions take the one mutex, while the helpers Lookup and Find expect it to be
 * held already.
 */
#include "platform/core/atoms.h"

#include "platform/core/text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr ATOM FirstAtom = 0xC000;
constexpr std::size_t MaxNameLength = 255;

struct Entry {
  std::string Name;  // empty: a free slot
  unsigned Count = 0;
};

// Slot i holds atom FirstAtom + i. The table is tiny, so a linear search
// by name is the simplest correct thing.
std::mutex tableMutex;
std::vector<Entry> table;

bool ValidName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // The scan stops after 256 characters, so an overlong name is not read to its end; 255 passes
  // and 256 fails.
  return strnlen(name, MaxNameLength + 1) <= MaxNameLength;
}

// The pointer is good only under the lock and until the table grows, since an insertion may move
// the entries.
Entry* Lookup(ATOM atom) {
  if (atom < FirstAtom) return nullptr;
  const std::size_t index = atom - FirstAtom;
  if (index >= table.size() || table[index].Count == 0) return nullptr;
  return &table[index];
}

ATOM Find(const char* name) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].Count != 0 && platform::EqualIgnoringCase(table[i].Name, name))
      return static_cast<ATOM>(FirstAtom + i);
  }
  return 0;
}

}  // namespace

ATOM GlobalAddAtom(const char* name) {
  if (!ValidName(name)) return 0;
  std::lock_guard lock(tableMutex);
  if (ATOM atom = Find(name)) {
    // Lookup cannot return null here: Find has just seen this slot in use under the same lock.
    ++Lookup(atom)->Count;
    return atom;
  }
  // Freed slots are reused before the table grows.
  auto slot = std::find_if(table.begin(), table.end(), [](const Entry& e) { return e.Count == 0; });
  if (slot == table.end()) {
    // The difference is 0x3FFF, so the table stops at 0x4000 slots and the last one gets atom
    // 0xFFFF; one more would wrap the 16-bit number.
    if (table.size() > 0xFFFFu - FirstAtom) return 0;
    slot = table.insert(table.end(), Entry{});
  }
  slot->Name = name;
  slot->Count = 1;
  return static_cast<ATOM>(FirstAtom + (slot - table.begin()));
}

ATOM GlobalDeleteAtom(ATOM atom) {
  std::lock_guard lock(tableMutex);
  Entry* entry = Lookup(atom);
  if (entry == nullptr) return atom;
  // The slot itself stays, because erasing it would renumber the atoms behind it.
  if (--entry->Count == 0) entry->Name.clear();
  return 0;
}

UINT GlobalGetAtomName(ATOM atom, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return 0;
  std::lock_guard lock(tableMutex);
  const Entry* entry = Lookup(atom);
  if (entry == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  // One byte is kept for the terminator: "PROGMAN" with size 4 yields "PRO" and returns 3.
  const std::size_t n = std::min(entry->Name.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, entry->Name.data(), n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}

ATOM GlobalFindAtom(const char* name) {
  if (!ValidName(name)) return 0;
  std::lock_guard lock(tableMutex);
  return Find(name);
}
