// ring.cpp - the hand-off ring of found files.
#include "ring.h"

#include <string.h>

#include <new>
#include <type_traits>

namespace hexpry {

bool Ring::Init(size_t Slots, size_t ArenaBytes)
{
    Ins = new (std::nothrow) Input[Slots];
    // raw room for the outputs: each is made when the walk first reaches
    // it, so a run over a few files never touches the rest (a megabyte at
    // every start, most of a short run's page faults)
    Outs = static_cast<Output *>(
        ::operator new[](Slots * sizeof(Output), std::align_val_t(alignof(Output)), std::nothrow));
    Arena = new (std::nothrow) char[ArenaBytes];
    if (Ins == nullptr || Outs == nullptr || Arena == nullptr)
        return false;
    Mask = Slots - 1;
    ArenaSize = ArenaBytes;
    return true;
}

Ring::~Ring()
{
    static_assert(std::is_trivially_destructible<Output>::value,
                  "slots are reused and freed without being destroyed");
    delete[] Ins;
    if (Outs != nullptr)
        ::operator delete[](Outs, std::align_val_t(alignof(Output)));
    delete[] Arena;
}

bool Ring::HasRoom(size_t Len)
{
    uint64_t P = Pub.V.load(std::memory_order_relaxed);
    for (int Fresh = 0; Fresh < 2; Fresh++) {
        if (Fresh)
            SeenWritten = Wri.V.load(std::memory_order_acquire);
        if (P - SeenWritten > Mask)
            continue;
        // the arena holds the paths of the files not yet written
        uint64_t Oldest = P == SeenWritten ? ArenaHead : Ins[SeenWritten & Mask].ArenaPos;
        uint64_t Start = ArenaHead;
        if (Start % ArenaSize + Len + 1 > ArenaSize)
            Start += ArenaSize - Start % ArenaSize;  // a path never wraps
        if (Start + Len + 1 - Oldest <= ArenaSize)
            return true;
    }
    return false;
}

uint64_t Ring::Push(const char *Path, size_t Len, const Finder *F, bool Fence,
                    sys::Where Found)
{
    uint64_t P = Pub.V.load(std::memory_order_relaxed);
    Input &I = Ins[P & Mask];
    I.ArenaPos = ArenaHead;
    uint64_t Start = ArenaHead;
    if (Start % ArenaSize + Len + 1 > ArenaSize)
        Start += ArenaSize - Start % ArenaSize;
    I.PathAt = size_t(Start % ArenaSize);
    memcpy(Arena + I.PathAt, Path, Len);
    Arena[I.PathAt + Len] = '\0';
    I.F = F;
    I.Found = Found;
    if (P <= Mask)
        new (&Outs[P]) Output;  // the slot's first use
    ArenaHead = Start + Len + 1;
    // Mostly released without a full fence: the fence held the walker,
    // which sets the pace over trees of small files, until the lines just
    // written (path, slot, count) had left the workers' caches (the
    // exchange took 88 % of this function's samples; over /usr/share with
    // 15 CPUs the walk took a tenth longer).  When to fence is
    // PublishFenced's rule (ring.h).
    // (two stores, as the compiler makes an order known only at run time
    // seq_cst)
    if (Fence)
        Pub.V.store(P + 1, std::memory_order_seq_cst);
    else
        Pub.V.store(P + 1, std::memory_order_release);
    return P;
}

bool Ring::Take(uint64_t *Seq)
{
    uint64_t T = Tak.V.load(std::memory_order_relaxed);
    while (T < Pub.V.load(std::memory_order_acquire)) {
        if (Tak.V.compare_exchange_weak(T, T + 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
            *Seq = T;
            return true;
        }
    }
    return false;
}

void Ring::Release(uint64_t Seq)
{
    Output &O = Outs[(Seq - 1) & Mask];
    O.Whole.First.store(nullptr, std::memory_order_relaxed);
    O.Whole.Done.store(0, std::memory_order_relaxed);
    O.Whole.Result = Outcome::Ok;
    O.Split.store(nullptr, std::memory_order_relaxed);
    Wri.V.store(Seq, std::memory_order_seq_cst);
}

}  // namespace hexpry
