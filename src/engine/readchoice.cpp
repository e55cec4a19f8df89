// readchoice.cpp - choosing how a file is read.
#include "readchoice.h"

namespace hexpry {

ReadRules RulesOf(const EngineTuning &T, const TestHooks &H)
{
    return ReadRules{T.SplitFrom, H.SplitAlways, H.SplitLate, T.ProbeFrom, H.StreamAll, T.MapFrom};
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
    // file of 8 MiB or more was split.
    if (F.Size >= R.SplitFrom && !R.SplitLate &&
        (F.Size >= R.SplitAlways || F.HelpAtHand(F.Ctx)))
        return ReadWay::Ranges;
    return ReadWay::Whole;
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
