#include "platform/core/global_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
  void* Address;
  DWORD Bytes;
  unsigned LockCount;
};

// The streamer and the launcher both use blocks; one mutex keeps the table
// sound whichever thread asks.
std::mutex tableMutex;
std::unordered_map<HGLOBAL, Block> blocks;
HGLOBAL lastHandle = 0;

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  (void)flags;  // blocks never move; every block starts zeroed, GMEM_ZEROINIT or not
  std::lock_guard lock(tableMutex);
  if (blocks.size() >= 0xFFFF) return 0;
  void* address = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (!address) return 0;
  // Handles are not reused soon, so a stale handle is unlikely to name a new block.
  do {
    lastHandle = static_cast<HGLOBAL>(lastHandle + 1);
  } while (lastHandle == 0 || blocks.count(lastHandle));
  blocks[lastHandle] = Block{address, bytes, 0};
  return lastHandle;
}

void* GlobalLock(HGLOBAL memory) {
  std::lock_guard lock(tableMutex);
  auto it = blocks.find(memory);
  if (it == blocks.end()) return nullptr;
  ++it->second.LockCount;
  return it->second.Address;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard lock(tableMutex);
  auto it = blocks.find(memory);
  if (it == blocks.end() || it->second.LockCount == 0) return FALSE;
  return --it->second.LockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  std::lock_guard lock(tableMutex);
  auto it = blocks.find(memory);
  if (it == blocks.end()) return memory;
  std::free(it->second.Address);
  blocks.erase(it);
  return 0;
}

DWORD GlobalSize(HGLOBAL memory) {
  std::lock_guard lock(tableMutex);
  auto it = blocks.find(memory);
  return it == blocks.end() ? 0 : it->second.Bytes;
}
