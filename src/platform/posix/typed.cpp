// typed - the record of the names the user typed (typed.h): the names
// themselves, back to back in one block, and a table of them by their
// hash (open addressing, at most three quarters full), each slot holding
// where its name starts and the hash that placed it, so that a look along
// the table compares names only where the hashes agree, and the table
// grows without hashing its names again.  A name costs its
// bytes and a slot or two, about what it costs on the command line; only
// the walker writes the record, and only an open that meets a link or
// fails reads it.
#include "typed.h"

#include <stdint.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/sync.h"

namespace posixdir {

namespace {

constexpr size_t FirstSlots = 64;

struct Slot {
    uint32_t Tag;  // the name's hash, which also places it
    uint32_t At;   // where the name starts in the block, plus one; 0: free
};

struct Record {
    hexpry::Mutex Mu;
    std::vector<char> Names;  // each name and its NUL
    std::vector<Slot> Slots;  // a power of two of them
    size_t Count = 0;
};

// Made once and never destroyed: workers may ask at exit.
Record &All()
{
    static Record *R = new Record;
    return *R;
}

uint32_t Hash(const char *Name, size_t Len)
{
    uint64_t H = std::hash<std::string_view>{}(std::string_view(Name, Len));
    return uint32_t(H ^ (H >> 32));
}

// The slot that holds Name (Len bytes, hash Tag), or the free one where
// it would go.
size_t Find(const std::vector<Slot> &Slots, const std::vector<char> &Names, const char *Name,
            size_t Len, uint32_t Tag)
{
    const size_t Mask = Slots.size() - 1;
    for (size_t I = Tag & Mask;; I = (I + 1) & Mask) {
        const Slot &S = Slots[I];
        if (S.At == 0 ||
            (S.Tag == Tag && memcmp(Names.data() + S.At - 1, Name, Len + 1) == 0))
            return I;
    }
}

// Room in the table for one more name; nothing changes when memory runs
// out.
void MakeRoom(Record &R)
{
    if ((R.Count + 1) * 4 <= R.Slots.size() * 3)
        return;
    std::vector<Slot> Wider(R.Slots.empty() ? FirstSlots : R.Slots.size() * 2, Slot{0, 0});
    const size_t Mask = Wider.size() - 1;
    for (const Slot &S : R.Slots) {
        if (S.At == 0)
            continue;
        size_t I = S.Tag & Mask;  // the names held differ: the first free slot
        while (Wider[I].At != 0)
            I = (I + 1) & Mask;
        Wider[I] = S;
    }
    R.Slots.swap(Wider);
}

}  // namespace

void Typed(const char *Path)
{
    const size_t Len = strlen(Path);
    const uint32_t H = Hash(Path, Len);
    Record &R = All();
    std::lock_guard<hexpry::Mutex> G(R.Mu);
    MakeRoom(R);
    size_t I = Find(R.Slots, R.Names, Path, Len, H);
    if (R.Slots[I].At != 0)
        return;
    const size_t At = R.Names.size();
    R.Names.insert(R.Names.end(), Path, Path + Len + 1);  // all or nothing
    R.Slots[I] = Slot{H, uint32_t(At + 1)};
    R.Count++;
}

bool IsTyped(const char *Path)
{
    const size_t Len = strlen(Path);
    const uint32_t H = Hash(Path, Len);
    Record &R = All();
    std::lock_guard<hexpry::Mutex> G(R.Mu);
    return !R.Slots.empty() && R.Slots[Find(R.Slots, R.Names, Path, Len, H)].At != 0;
}

}  // namespace posixdir
