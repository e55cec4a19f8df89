// largeread.cpp - the Win32 side of reading large inputs.  The engine's
// ordinary reads serve every file here: no probe of the cache (every file
// counts as cached, so it is read as today), no advice, and no mappings.
#include "engine/system.h"

namespace hexpry {
namespace sys {

bool MostlyCached(const File &)
{
    return true;
}

uint64_t CacheRoom()
{
    return UINT64_MAX;
}

void WillReadInOrder(const File &) {}

void DoneWith(const File &, uint64_t, uint64_t) {}

bool MapWhole(const File &, View *)
{
    return false;
}

void Unmap(View &V)
{
    V.Data = nullptr;
    V.Len = 0;
}

bool HeldLarge(const View &)
{
    return false;
}

void Prefetch(const View &, uint64_t, size_t) {}

void LetGo(const View &, uint64_t, size_t) {}

bool Guarded(void (*Fn)(void *), void *Ctx)
{
    Fn(Ctx);
    return true;
}

uint64_t SizeNow(const File &F)
{
    return F.Size;
}

}  // namespace sys
}  // namespace hexpry
