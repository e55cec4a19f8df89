// readchoice.cpp - choosing how a file is read.
#include "readchoice.h"

namespace hexpry {

ReadRules RulesOf(const EngineTuning &T, const TestHooks &H)
{
    return ReadRules{T.SplitFrom, H.SplitAlways, H.SplitLate, T.ProbeFrom,
                     H.StreamAll, T.MapFrom,       T.MapRangesFrom};
}

ReadWay ChooseRead(const ReadFacts &F, const ReadRules &R)
{
    if (!F.Sized)
        return ReadWay::Whole;
    // the workers share out a large file faster than the walker's thread
    // reads it, whether it is cached or not
    if (F.Who == Scanners::BeforePool && F.Size >= R.SplitFrom)
        return ReadWay::HandOver;
    if (F.Device || R.StreamAll || (F.Size >= R.ProbeFrom && !F.Cached(F.Ctx)))
        return ReadWay::InOrder;
    if (F.Who != Scanners::Pool)
        return F.Size >= R.MapFrom ? ReadWay::Mapped : ReadWay::Whole;
    // Splitting a file while every worker is busy gains nothing and
    // costs: over /usr with every CPU, a tenth more CPU time when every
    // file of 8 MiB or more was split.  A worker reads such a file whole
    // rather than through a mapping: over /usr on 2 and 15 CPUs, mapped,
    // 1.05-1.07 of the CPU time of reads (the copy saved is paid back in
    // page-table work and in scans from memory, not from a read buffer
    // still in the core's cache).
    if (F.Size >= R.SplitFrom && !R.SplitLate &&
        (F.Size >= R.SplitAlways || F.HelpAtHand(F.Ctx)))
        return MapRanges(F.Size, R) ? ReadWay::MappedRanges : ReadWay::Ranges;
    return ReadWay::Whole;
}

bool MapRanges(uint64_t Size, const ReadRules &R)
{
    return Size >= R.MapRangesFrom;
}

bool MapPays(const sys::View &V, const TestHooks &H)
{
    return H.MapAnyPages || sys::HeldLarge(V);
}

bool ShareRest(uint64_t Left, bool WorkersIdle, const ReadRules &R)
{
    return Left >= R.SplitFrom && (R.SplitLate || WorkersIdle);
}

// The room is learned from the system when the first input read in
// order comes (a few files under /proc), not by every run over small
// files.
uint64_t DropStep(const sys::File &F, const EngineTuning &T)
{
    uint64_t Room = T.CacheRoom > 0 ? T.CacheRoom : sys::CacheRoom();
    return F.Device || F.Size > Room ? T.DropEvery : 0;
}

}  // namespace hexpry
