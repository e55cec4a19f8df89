// typed - the record of the names the user typed (typed.h): the names
// themselves, back to back in blocks, and a table of them by their hash
// (open addressing, at most three quarters full).  A name costs its bytes
// and a slot or two, about what it costs on the command line; only the
// walker writes the record, and only an open that meets a link or fails
// reads it.
#include "typed.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/sync.h"

namespace posixdir {

namespace {

constexpr size_t BlockBytes = 64 * 1024;
constexpr size_t FirstSlots = 64;

struct Record {
    hexpry::Mutex Mu;
    std::vector<std::unique_ptr<char[]>> Blocks;
    char *Next = nullptr;  // the free room of the last block
    size_t Left = 0;
    std::vector<const char *> Slots;  // a power of two of them, null where free
    size_t Count = 0;
};

// Made once and never destroyed: workers may ask at exit.
Record &Names()
{
    static Record *R = new Record;
    return *R;
}

uint64_t Hash(const char *S)
{
    uint64_t H = 14695981039346656037ull;
    for (; *S != '\0'; S++)
        H = (H ^ uint8_t(*S)) * 1099511628211ull;
    return H;
}

// The slot that holds Path, or the free one where it would go.
size_t Find(const std::vector<const char *> &Slots, const char *Path)
{
    const size_t Mask = Slots.size() - 1;
    for (size_t I = size_t(Hash(Path)) & Mask;; I = (I + 1) & Mask)
        if (Slots[I] == nullptr || strcmp(Slots[I], Path) == 0)
            return I;
}

// Room for one more name in the table; nothing changes when memory runs
// out.
void MakeRoom(Record &R)
{
    if ((R.Count + 1) * 4 <= R.Slots.size() * 3)
        return;
    std::vector<const char *> Wider(R.Slots.empty() ? FirstSlots : R.Slots.size() * 2, nullptr);
    for (const char *Name : R.Slots)
        if (Name != nullptr)
            Wider[Find(Wider, Name)] = Name;
    R.Slots.swap(Wider);
}

// A copy of Path in the record's blocks.
const char *Store(Record &R, const char *Path)
{
    size_t Len = strlen(Path) + 1;
    if (Len > R.Left) {
        size_t Size = std::max(BlockBytes, Len);
        R.Blocks.reserve(R.Blocks.size() + 1);
        R.Blocks.emplace_back(new char[Size]);
        R.Next = R.Blocks.back().get();
        R.Left = Size;
    }
    char *Copy = R.Next;
    memcpy(Copy, Path, Len);
    R.Next += Len;
    R.Left -= Len;
    return Copy;
}

}  // namespace

void Typed(const char *Path)
{
    Record &R = Names();
    std::lock_guard<hexpry::Mutex> G(R.Mu);
    MakeRoom(R);
    size_t I = Find(R.Slots, Path);
    if (R.Slots[I] == nullptr) {
        R.Slots[I] = Store(R, Path);
        R.Count++;
    }
}

bool IsTyped(const char *Path)
{
    Record &R = Names();
    std::lock_guard<hexpry::Mutex> G(R.Mu);
    return !R.Slots.empty() && R.Slots[Find(R.Slots, Path)] != nullptr;
}

}  // namespace posixdir
