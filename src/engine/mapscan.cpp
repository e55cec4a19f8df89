// mapscan.cpp - scanning a file, or a range of one, through a mapping of
// it.  A mapping spares the copy that a read makes, which is most of the
// cost of a large cached file; but a file cut short while it is mapped
// reads as zeros to the end of its last page and faults past it.  So a
// chunk's offsets are held until the file's size is seen to cover them,
// a fault ends the chunk's search (the platform's Guarded), and the rest
// of a file or range that has changed is read by offset as any other.
#include <string.h>

#include "scan.h"

namespace hexpry {

namespace {

struct MapScan {
    const Finder *F;
    const sys::File *File;
    uint64_t MapLen;
    Reporter *R;
    // the chunk being searched: Len bytes at Data, file offset Base; its
    // matches are those that start before Starts
    const unsigned char *Data;
    size_t Len, Starts;
    uint64_t Base;
    // its offsets (from Base) not yet reported
    uint32_t *Held;
    size_t Room, Count;
    uint64_t Resume;  // every match starting before it is reported
    size_t Emitted;   // offsets reported of the chunk
    bool Changed;     // the file is no longer what was mapped
};

// Report the held offsets whose matches the file still covers; a file
// that has shrunk or grown since it was mapped is marked Changed.
void Release(MapScan &M)
{
    if (M.Count == 0)
        return;
    const uint64_t Now = sys::SizeNow(*M.File);
    if (Now != M.MapLen)
        M.Changed = true;
    const uint64_t Limit = Now < M.MapLen ? Now : M.MapLen;
    M.R->SetBase(M.Base);
    const MatchSink Out = M.R->Sink();
    for (size_t i = 0; i < M.Count; i++) {
        if (M.Base + M.Held[i] + uint64_t(M.F->Length()) > Limit)
            break;
        Out.Fn(Out.Ctx, M.Held[i]);
        M.Resume = M.Base + M.Held[i] + 1;
        M.Emitted++;
    }
    M.Count = 0;
}

void Hold(void *Ctx, size_t Pos)
{
    MapScan &M = *static_cast<MapScan *>(Ctx);
    if (Pos >= M.Starts || M.Changed)
        return;
    if (M.Count == M.Room)
        Release(M);
    if (!M.Changed)
        M.Held[M.Count++] = uint32_t(Pos);
}

// Run under the platform's guard: a fault ends it between two bytes.
void SearchChunk(void *Ctx)
{
    MapScan &M = *static_cast<MapScan *>(Ctx);
    M.F->FindAll(M.Data, M.Len, MatchSink{Hold, &M});
}

}  // namespace

ScanEnd ScanMapped(const Finder &F, const sys::File &File, const sys::View &V, size_t Chunk,
                   size_t Sparse, unsigned char *Scratch, size_t BlockSize, Reporter &R)
{
    MappedScan How;
    How.Chunk = Chunk;
    How.Sparse = Sparse;
    return ScanMapped(F, File, V, How, Scratch, BlockSize, R);
}

ScanEnd ScanMapped(const Finder &F, const sys::File &File, const sys::View &V, MappedScan &How,
                   unsigned char *Scratch, size_t BlockSize, Reporter &R)
{
    const size_t Keep = size_t(F.Length()) - 1;
    MapScan M;
    memset(&M, 0, sizeof M);
    M.F = &F;
    M.File = &File;
    M.MapLen = V.Len;
    M.R = &R;
    M.Held = reinterpret_cast<uint32_t *>(Scratch);
    M.Room = (BlockSize + CarryRoom) / sizeof(uint32_t);
    size_t Chunk = How.Chunk;
    if (Chunk > (size_t(1) << 30))
        Chunk = size_t(1) << 30;  // offsets from a chunk's start fit 32 bits
    // The mapping is read over [Start, Limit): the bytes where the range's
    // matches may start, which it holds.  Its pages are let go of behind
    // the scan, and another thread may be scanning the next range, so the
    // bytes past them are read, not mapped again; it searches the starts
    // [Start, Unread), whose matches lie wholly below Limit.
    uint64_t Limit = V.Len;
    if (How.Stop != UINT64_MAX) {
        const uint64_t Own = How.Stop >= How.Start + Keep ? How.Stop - Keep : How.Start;
        Limit = Own < V.Len ? Own : V.Len;
    }
    uint64_t Unread = Limit >= How.Start + Keep ? Limit - Keep : How.Start;
    const uint64_t Last = Unread;
    uint64_t Off = How.Start;
    M.Base = Off;
    size_t Step = How.FirstChunk > 0 && How.FirstChunk < Chunk ? How.FirstChunk : Chunk;
    for (; Off < Last && !M.Changed; Off += Step, Step = Chunk) {
        if (How.Abandoned != nullptr && How.Abandoned->load(std::memory_order_relaxed))
            return ScanEnd::Stopped;
        M.Base = Off;
        M.Data = V.Data + Off;
        M.Starts = Last - Off < Step ? size_t(Last - Off) : Step;
        M.Len = M.Starts + Keep;
        M.Count = 0;
        M.Emitted = 0;
        sys::Prefetch(V, Off, M.Len);
        if (!sys::Guarded(SearchChunk, &M)) {
            M.Changed = true;  // what was held is found again by the reads
            break;
        }
        Release(M);
        // the last chunk lets go of every page it read: the rest is read
        sys::LetGo(V, Off, Off + M.Starts < Last ? M.Starts : M.Len);
        if (M.Changed)
            break;
        const uint64_t Next = Off + M.Starts;
        if (!R.Tick(M.Starts))
            return ScanEnd::Stopped;  // every match starting in the chunk is out
        if (How.Sparse > 0 && M.Emitted > M.Starts / How.Sparse && Next < Last) {
            // offsets this dense cost more held than the copy of a read
            How.Dense = true;
            Unread = Next;
            break;
        }
    }
    // the reads take over where the mapping's offsets end: at the first
    // match not reported, or before the last Length - 1 bytes, whose
    // matches would reach past what was mapped
    uint64_t From = M.Changed ? (M.Resume > M.Base ? M.Resume : M.Base) : Unread;
    if (M.Resume > From)
        From = M.Resume;
    // a range of a one-byte string: no match is left to find, and no read
    // is needed to learn whether the file still holds it
    if (!M.Changed && How.Stop != UINT64_MAX && From + Keep >= How.Stop)
        return ScanEnd::End;
    return ScanRange(F, File, From, How.Stop, Scratch, BlockSize, R, How.Abandoned);
}

}  // namespace hexpry
