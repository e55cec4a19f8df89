// How the engine chooses to read a file: by its size, whether it is a
// device, whether its data is cached and who is there to scan it; and
// that the questions which cost (the page-cache probe, a look at the
// workers) are asked only where the answer decides.
#include <gtest/gtest.h>

#include "engine/readchoice.h"

using namespace hexpry;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

// The program's thresholds, in the test's hands: split from 512 KiB,
// probe from 32 MiB, map from 8 MiB, alone or in ranges.
ReadRules Rules()
{
    // The values go in by position, so adding or moving a field in ReadRules silently changes what
    // they mean here. UINT64_MAX is a bound no size in these tests reaches, and tests that need
    // another rule change a copy.
    return ReadRules{512 * KiB, UINT64_MAX, false, 32 * MiB, false, 8 * MiB, 8 * MiB};
}

// Bits, so one int can hold both questions: Probe | Look is 3. A question asked twice leaves the
// same mark as one asked once.
enum Asked { None = 0, Probe = 1, Look = 2 };

// Both the scripted answers and the record of what was asked. Initialized with two values, it
// starts with Asked at None.
struct Answers {
    bool Cached, Idle;
    int Asked = None;
};

// Runs ChooseRead on made-up facts, with callbacks that answer from A and note in it that they
// were called. No file is opened and no worker started.
ReadWay Choose(uint64_t Size, bool Device, Scanners Who, Answers &A, const ReadRules &R)
{
    ReadFacts F;
    // Size 0 stands for a file of unknown size, so a file known to be empty can't be expressed
    // through this helper.
    F.Sized = Size > 0;
    F.Size = Size;
    F.Device = Device;
    F.Who = Who;
    // The lambda captures nothing and gets its Answers through the context pointer set below; the
    // inner A hides the parameter of the same name.
    F.Cached = [](void *P) {
        Answers *A = static_cast<Answers *>(P);
        A->Asked |= Probe;
        return A->Cached;
    };
    F.HelpAtHand = [](void *P) {
        Answers *A = static_cast<Answers *>(P);
        A->Asked |= Look;
        return A->Idle;
    };
    F.Ctx = &A;
    return ChooseRead(F, R);
}

const char *Name(ReadWay W)
{
    switch (W) {
    case ReadWay::Whole: return "whole";
    case ReadWay::Ranges: return "ranges";
    case ReadWay::InOrder: return "in order";
    case ReadWay::Mapped: return "mapped";
    case ReadWay::MappedRanges: return "mapped ranges";
    case ReadWay::HandOver: return "hand over";
    }
    return "?";
}

TEST(ReadChoice, BySizeCacheDeviceAndScanners)
{
    const Scanners Alone = Scanners::Alone, Before = Scanners::BeforePool, Pool = Scanners::Pool;
    const ReadWay Whole = ReadWay::Whole, Ranges = ReadWay::Ranges, InOrder = ReadWay::InOrder,
                  Mapped = ReadWay::Mapped, MappedRanges = ReadWay::MappedRanges,
                  HandOver = ReadWay::HandOver;
    // Sizes sit on both sides of each threshold: with workers idle, 512 KiB is split, while one
    // byte less is read whole with nobody asked. The order of the questions shows too: at 64 MiB
    // with workers, uncached data ends the choice after Probe, and only cached data leads on to
    // Look.
    struct {
        const char *What;
        Scanners Who;
        uint64_t Size;
        // Cached and Idle are filled in even where the question must not come up; Asks then shows
        // that the answer went unused.
        bool Device, Cached, Idle;
        ReadWay Want;
        int Asks;
    } Cases[] = {
        {"empty or unsized: read to its end", Alone, 0, false, true, true, Whole, None},
        {"empty, workers", Pool, 0, false, true, true, Whole, None},
        {"empty device", Pool, 0, true, true, true, Whole, None},

        {"alone, small", Alone, 100 * KiB, false, false, true, Whole, None},
        {"alone, below the map size", Alone, 8 * MiB - 1, false, false, true, Whole, None},
        {"alone, mapped below the probe size, unprobed", Alone, 8 * MiB, false, false, true,
         Mapped, None},
        {"alone, large and cached", Alone, 64 * MiB, false, true, true, Mapped, Probe},
        {"alone, large and uncached", Alone, 64 * MiB, false, false, true, InOrder, Probe},
        {"alone, a device", Alone, 64 * MiB, true, true, true, InOrder, None},

        {"before the pool, small", Before, 100 * KiB, false, true, true, Whole, None},
        {"before the pool, a small device", Before, 100 * KiB, true, true, true, InOrder, None},
        {"before the pool, large: start it", Before, 512 * KiB, false, true, true, HandOver,
         None},
        {"before the pool, a large device", Before, 64 * MiB, true, false, true, HandOver,
         None},

        {"workers, small: nobody asked", Pool, 512 * KiB - 1, false, true, true, Whole, None},
        {"workers idle, large enough to split", Pool, 512 * KiB, false, true, true, Ranges,
         Look},
        {"workers busy", Pool, 8 * MiB - 1, false, true, false, Whole, Look},
        {"workers idle, mapped below the probe size", Pool, 8 * MiB, false, false, true,
         MappedRanges, Look},
        {"workers busy, large: read, not mapped", Pool, 16 * MiB, false, true, false, Whole,
         Look},
        {"workers idle, cached", Pool, 64 * MiB, false, true, true, MappedRanges, Probe | Look},
        {"workers, uncached: in order whoever is idle", Pool, 64 * MiB, false, false, true,
         InOrder, Probe},
        {"workers, a device", Pool, 1 * MiB, true, true, true, InOrder, None},
    };
    for (const auto &C : Cases) {
        // Fresh for each row, or marks from an earlier row would stay in Asked.
        Answers A{C.Cached, C.Idle};
        ReadWay Got = Choose(C.Size, C.Device, C.Who, A, Rules());
        EXPECT_EQ(Got, C.Want) << C.What << ": got " << Name(Got);
        // Compared exactly, so a needless question fails the row just as a missing one does.
        EXPECT_EQ(A.Asked, C.Asks) << C.What;
    }
}

TEST(ReadChoice, TestSettingsForceEachPath)
{
    ReadRules Stream = Rules();
    Stream.StreamAll = true;
    ReadRules Late = Rules();
    // Idle workers would otherwise get the 16 MiB file as mapped ranges; with this set it starts
    // as a whole read.
    Late.SplitLate = true;
    ReadRules Always = Rules();
    // From 1 MiB on, busy workers no longer prevent a split. One byte less falls back to the usual
    // rule, where busy workers mean a whole read.
    Always.SplitAlways = 1 * MiB;
    struct {
        const char *What;
        ReadRules R;
        uint64_t Size;
        bool Idle;
        ReadWay Want;
    } Cases[] = {
        {"every file in order", Stream, 100, true, ReadWay::InOrder},
        {"split only once a block is read", Late, 1 * MiB, true, ReadWay::Whole},
        {"... however large", Late, 16 * MiB, true, ReadWay::Whole},
        {"always split, workers busy", Always, 1 * MiB, false, ReadWay::Ranges},
        {"always split, but smaller", Always, 1 * MiB - 1, false, ReadWay::Whole},
    };
    for (const auto &C : Cases) {
        // Cached is true, so an in-order result can't come from a failed probe, only from the rule
        // under test.
        Answers A{true, C.Idle};
        EXPECT_EQ(Choose(C.Size, false, Scanners::Pool, A, C.R), C.Want) << C.What;
    }
}

TEST(ReadChoice, RestSharedOutOnlyWhenLongAndHelpIsIdle)
{
    // and its ranges mapped as those of a file split when opened
    EXPECT_TRUE(MapRanges(8 * MiB, Rules()));
    EXPECT_FALSE(MapRanges(8 * MiB - 1, Rules()));
    ReadRules Late = Rules();
    Late.SplitLate = true;
    EXPECT_TRUE(ShareRest(512 * KiB, true, Rules()));
    EXPECT_FALSE(ShareRest(512 * KiB - 1, true, Rules()));
    EXPECT_FALSE(ShareRest(64 * MiB, false, Rules()));
    // SplitLate drops the need for idle help, but not the 512 KiB minimum, as the next check
    // shows.
    EXPECT_TRUE(ShareRest(512 * KiB, false, Late));
    EXPECT_FALSE(ShareRest(512 * KiB - 1, false, Late));
}

TEST(ReadChoice, PagesLetGoBehindDevicesAndInputsLargerThanTheCacheKeeps)
{
    EngineTuning T;
    T.CacheRoom = 100 * MiB;
    T.DropEvery = 8 * MiB;
    sys::File F;
    F.Sized = true;
    F.Size = 100 * MiB;
    // A file of exactly CacheRoom still fits, so the step is 0; one byte more brings DropEvery.
    EXPECT_EQ(DropStep(F, T), 0u);
    F.Size = 100 * MiB + 1;
    EXPECT_EQ(DropStep(F, T), 8 * MiB);
    // Far below CacheRoom, so only the Device flag can account for the step.
    F.Size = 1 * MiB;
    F.Device = true;
    EXPECT_EQ(DropStep(F, T), 8 * MiB);
}

}  // namespace
