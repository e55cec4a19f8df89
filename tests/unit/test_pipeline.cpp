// The native scanning pipeline against the program's own sequential
// scanner: the same bytes for the same files in the same order, under
// tunings small enough to split little files into many ranges, to make
// ranges wait for their turn and to hold workers back at every limit.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "engine/tuning.h"
#include "platform/posix/tuning.h"
#include "testhooks.h"
#include "hexpry.h"
#include "program.h"
#include "scanner.h"

using namespace hexprytest;

namespace {

using Bytes = std::vector<unsigned char>;

struct Group {
    Bytes Pat;
    std::vector<std::string> Paths;
};

// What the program's own scanner prints for the groups, file by file.
std::string Sequential(const std::vector<Group> &Groups)
{
    std::string Out;
    for (const Group &G : Groups) {
        ResetState();
        SetPattern(G.Pat);
        for (const std::string &P : G.Paths)
            Out += ScanFile(P);
    }
    return Out;
}

// Equal texts, or where the first line that differs is: the reports run
// to megabytes, and a full diff of two such texts takes gigabytes.
testing::AssertionResult SameText(const std::string &Got, const std::string &Want)
{
    if (Got == Want)
        return testing::AssertionSuccess();
    size_t At = 0;
    while (At < Got.size() && At < Want.size() && Got[At] == Want[At])
        At++;
    size_t Line = Want.rfind('\n', At == 0 ? 0 : At - 1);
    Line = Line == std::string::npos ? 0 : Line + 1;
    auto Around = [Line](const std::string &T) { return T.substr(Line, 120); };
    return testing::AssertionFailure() << "the texts differ from byte " << At << " (of "
                                       << Got.size() << " and " << Want.size()
                                       << "):\n  got:  " << Around(Got)
                                       << "\n  want: " << Around(Want);
}

const std::vector<Group> *Running;
void RunPipeline(const char *)
{
    for (const Group &G : *Running) {
        scanBegin(G.Pat.data(), int(G.Pat.size()));
        for (const std::string &P : G.Paths)
            scanFile(P.c_str());
    }
    scanFlush();
}

std::string Pipelined(const std::vector<Group> &Groups)
{
    Running = &Groups;
    fflush(stdout);
    testing::internal::CaptureStdout();
    RunPipeline(nullptr);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class Pipeline : public testing::Test {
protected:
    void SetUp() override
    {
        Saved = hexpry::Tuning();
        SavedHooks = hexpry::Testing();
        SavedPosix = hexpry::PosixKnobs();
        // the pool from the first file, so that these few files reach it
        hexpry::Tuning().InlineMicros = 0;
        // a wake-up that is never sent shows as a test that hangs, not as
        // one a few milliseconds slower
        hexpry::Testing().BackstopMs = 5000;
        Dir = MakeTempDir("/tmp/hexpry-pipe-");
        ASSERT_FALSE(Dir.empty());
        std::mt19937 Rng(5);
        Pat = {0x01, 0x02, 0x01, 0x02, 0x03};

        Bytes Planted(100000);
        for (auto &B : Planted)
            B = (unsigned char)(Rng() % 4);
        for (size_t At = 4096; At < Planted.size(); At += 4096)
            for (size_t Back = 0; Back <= Pat.size(); Back++)
                if (At - Back + Pat.size() <= Planted.size() && Rng() % 2)
                    std::copy(Pat.begin(), Pat.end(), Planted.begin() + long(At - Back));
        Add("planted.bin", Planted);
        Bytes Dense;
        for (int i = 0; i < 30000; i++)
            Dense.insert(Dense.end(), {0x01, 0x02});
        Dense.push_back(0x03);
        Add("dense.bin", Dense);
        Add("empty.bin", {});
        Add("none.bin", Bytes(5000, 0x07));
        Bytes Big((5 << 20) + 123, 0x00);
        for (size_t At = 0; At + 10 < Big.size(); At += 1 << 20)
            for (size_t Back : {0, 1, 3, 4})
                if (At >= Back)
                    std::copy(Pat.begin(), Pat.end(), Big.begin() + long(At - Back));
        std::copy(Pat.begin(), Pat.end(), Big.end() - long(Pat.size()));
        Add("big.bin", Big);
    }
    void TearDown() override
    {
        hexpry::Tuning() = Saved;
        hexpry::Testing() = SavedHooks;
        hexpry::PosixKnobs() = SavedPosix;
        ASSERT_TRUE(RemoveTree(Dir));
    }
    void Add(const std::string &Name, const Bytes &Data)
    {
        std::string Path = Dir + "/" + Name;
        FILE *F = fopen(Path.c_str(), "wb");
        ASSERT_NE(F, nullptr);
        if (!Data.empty())
            fwrite(Data.data(), 1, Data.size(), F);
        fclose(F);
    }
    std::string P(const char *Name) { return Dir + "/" + Name; }

    // Files and failures in a mixed order, with the search string changed
    // between two of them.
    std::vector<Group> Groups()
    {
        return {
            {Pat,
             {P("planted.bin"), P("dense.bin"), "/nonexistent/x.bin", P("empty.bin"),
              P("big.bin"), Dir, P("none.bin"), P("dense.bin"), P("planted.bin")}},
            {{0x4C, 0x69, 0x6E, 0x75, 0x78}, {"/proc/version", P("big.bin")}},
            {{0x02}, {P("dense.bin"), P("planted.bin"), "/nonexistent/y.bin"}},
        };
    }

    hexpry::EngineTuning Saved;
    hexpry::TestHooks SavedHooks;
    hexpry::PosixTuning SavedPosix;
    std::string Dir;
    Bytes Pat;
};

TEST_F(Pipeline, SameReportsAsTheSequentialScanner)
{
    std::string Want = Sequential(Groups());
    ASSERT_NE(Want.find("Error opening file /nonexistent/x.bin\n"), std::string::npos);
    ASSERT_NE(Want.find("Error reading file " + Dir + "\n"), std::string::npos);

    // Each setting says what it changes from Base(threads): Ranges(range
    // size, size a file is split from, read block), Tight(report budget,
    // writer's reserve, slots, path arena, descriptors), and the rest by
    // name.
    struct Tun : hexpry::EngineTuning, hexpry::TestHooks {};
    auto Base = [this](int Threads) {
        Tun T{hexpry::Tuning(), hexpry::Testing()};
        T.Threads = Threads;
        T.RangeSize = 0;
        T.SplitFrom = 512 << 10;
        T.ReadBlock = 256 << 10;
        T.ReportBytes = 12 << 20;
        T.WriterReserve = 4 << 20;
        T.Slots = 8192;
        T.PathArena = 1 << 20;
        T.Descriptors = 0;
        T.OwnTables = true;
        T.NoCopies = false;
        T.Openers = 0;
        T.SplitLate = false;
        T.InlineMicros = 0;
        T.FetchAlways = false;
        return T;
    };
    auto Ranges = [](Tun T, uint64_t RangeSize, uint64_t SplitFrom, size_t ReadBlock) {
        T.RangeSize = RangeSize;
        T.SplitFrom = SplitFrom;
        T.ReadBlock = ReadBlock;
        return T;
    };
    auto Tight = [](Tun T, size_t ReportBytes, size_t WriterReserve, size_t Slots,
                    size_t PathArena, int Descriptors) {
        T.ReportBytes = ReportBytes;
        T.WriterReserve = WriterReserve;
        T.Slots = Slots;
        T.PathArena = PathArena;
        T.Descriptors = Descriptors;
        return T;
    };
    auto Threads = [](Tun T, int N) { T.Threads = N; return T; };
    auto SharedTables = [](Tun T) { T.OwnTables = false; return T; };
    auto NoCopies = [](Tun T) { T.NoCopies = true; return T; };
    auto Openers = [](Tun T, int N) { T.Openers = N; return T; };
    // the walker's thread scans alone for this long before the pool starts
    auto Inline = [](Tun T, int Micros) { T.InlineMicros = Micros; return T; };
    // the rest of each file split only once a block of it is read
    auto Late = [](Tun T) { T.SplitLate = true; return T; };
    // every file fetched ahead of the scanners, Depth reads at a time
    auto Fetched = [](Tun T, int Depth) {
        T.FetchAlways = true;
        T.FetchDepth = Depth;
        return T;
    };
    const Tun Small = Ranges(Base(4), 4096, 8192, 333);
    const Tun Budgeted = Tight(Small, 1000, 300, 8192, 1 << 20, 0);
    struct Setting {
        const char *What;
        Tun T;
    } Settings[] = {
        {"one thread", Base(1)},
        {"one thread, small blocks", Ranges(Base(1), 4096, 8192, 100)},
        {"two threads", Base(2)},
        {"pool", Base(4)},
        {"pool, small ranges", Small},
        {"pool, every limit tight", Tight(Ranges(Base(4), 4096, 8192, 64), 1, 256, 2, 4200, 1)},
        {"pool, odd range size", Tight(Ranges(Base(9), 5000, 6000, 4096), 1000, 300, 4, 8192, 2)},
        {"pool, one descriptor table", SharedTables(Small)},
        {"pool, helpers that cannot open the file", NoCopies(Threads(Budgeted, 6))},
        {"pool, one thread opening files", Openers(Threads(Budgeted, 6), 1)},
        {"pool, two opening files, every limit tight",
         Openers(Tight(Ranges(Base(5), 4096, 8192, 64), 1, 256, 2, 4200, 1), 2)},
        {"pool, the rest of each file split after a block", Late(Small)},
        {"pool, the rest split after a block, every limit tight",
         Late(Tight(Ranges(Base(6), 5000, 6000, 1000), 1, 256, 2, 4200, 1))},
        {"pool, the rest split after a block, one descriptor table",
         Late(SharedTables(Ranges(Budgeted, 4096, 8192, 4096)))},
        {"pool started after the first file", Inline(Small, 1)},
        {"pool started only for a file to share out", Inline(Small, 1 << 30)},
        {"pool, files fetched ahead", Fetched(Small, 64)},
        {"pool, one file fetched at a time, two slots", Fetched(Tight(Small, 1000, 300, 2, 4200, 0), 1)},
        {"pool, files fetched ahead, descriptors for few", Fetched(Tight(Small, 1000, 300, 8192, 1 << 20, 24), 64)},
    };
    for (const Setting &S : Settings) {
        hexpry::Tuning() = S.T;
        hexpry::Testing() = S.T;
        hexpry::Testing().SplitAlways = S.T.SplitLate ? UINT64_MAX : S.T.SplitFrom;
        for (int Round = 0; Round < 3; Round++)
            ASSERT_TRUE(SameText(Pipelined(Groups()), Want)) << S.What << " round " << Round;
    }
}

TEST_F(Pipeline, LargeInputsReadInOrderOrMappedGiveTheSameReports)
{
    std::string Want = Sequential(Groups());
    struct {
        const char *What;
        int Threads;
        bool Stream;
        uint64_t CacheRoom, MapFrom;
        size_t MapChunk, ReadBlock, ReportBytes;
        uint64_t RangeSize = 0;  // > 0: the pool splits files from twice this
        bool Late = false;       // ... only once a block or chunk is scanned
        bool Probed = false;     // mapped only where the cache holds the
                                 // file in large pages (else read)
    } Settings[] = {
        {"in order, one thread", 1, true, 0, UINT64_MAX, 0, 4096, 12 << 20},
        {"in order, pages let go behind", 1, true, 1, UINT64_MAX, 0, 333, 12 << 20},
        {"in order, pool", 4, true, 0, UINT64_MAX, 0, 4096, 12 << 20},
        {"in order, pool, pages let go, tight reports", 4, true, 1, UINT64_MAX, 0, 333, 100},
        {"mapped, one thread", 1, false, 0, 1, 4 << 20, 4096, 12 << 20},
        {"mapped in small chunks, small hold", 1, false, 0, 1, 5000, 100, 12 << 20},
        {"mapped ranges, pool", 4, false, 0, 1, 4 << 20, 4096, 12 << 20, 4096},
        {"mapped ranges in small chunks, tight reports", 6, false, 0, 1, 5000, 100, 100, 5000},
        {"more scanners than ranges mapped at once, the rest read", 9, false, 0, 1, 5000, 100,
         12 << 20, 5000},
        {"the rest shared out after a block, in mapped ranges", 4, false, 0, 1, 8192, 4096,
         12 << 20, 4096, true},
        {"mapped where the pages are large, one thread", 1, false, 0, 1, 4 << 20, 4096,
         12 << 20, 0, false, true},
        {"mapped ranges where the pages are large, pool", 4, false, 0, 1, 4 << 20, 4096,
         12 << 20, 4096, false, true},
    };
    for (const auto &S : Settings) {
        hexpry::EngineTuning &T = hexpry::Tuning();
        T.Threads = S.Threads;
        hexpry::Testing().StreamAll = S.Stream;
        T.CacheRoom = S.CacheRoom;
        T.DropEvery = 4096;
        T.MapFrom = S.MapFrom;
        T.MapRangesFrom = S.MapFrom;
        hexpry::Testing().MapAnyPages = !S.Probed;
        T.MapChunk = S.MapChunk;
        T.ReadBlock = S.ReadBlock;
        T.ReportBytes = S.ReportBytes;
        T.RangeSize = S.RangeSize;
        T.SplitFrom = S.RangeSize > 0 ? 2 * S.RangeSize : 512 << 10;
        hexpry::Testing().SplitLate = S.Late;
        hexpry::Testing().SplitAlways = S.RangeSize > 0 && !S.Late ? T.SplitFrom : UINT64_MAX;
        for (int Round = 0; Round < (S.RangeSize > 0 ? 3 : 1); Round++)
            ASSERT_TRUE(SameText(Pipelined(Groups()), Want)) << S.What << " round " << Round;
    }
}

TEST_F(Pipeline, WalkWithAndWithoutReadAhead)
{
    // a tree wide and deep enough to keep readers listing ahead of the
    // walker: the same report, in the walk's order, with no reader, with
    // readers that always read and with readers that read only while
    // scanners are idle, at any CPU count
    std::string Tree = Dir + "/tree";
    ASSERT_EQ(mkdir(Tree.c_str(), 0755), 0);
    for (int A = 0; A < 6; A++) {
        std::string Da = Tree + "/d" + std::to_string(A);
        ASSERT_EQ(mkdir(Da.c_str(), 0755), 0);
        Add("tree/d" + std::to_string(A) + "/top.bin", Bytes(size_t(A) + 1, 0x02));
        for (int B = 0; B < 5; B++) {
            std::string Rel = "tree/d" + std::to_string(A) + "/e" + std::to_string(B);
            ASSERT_EQ(mkdir((Dir + "/" + Rel).c_str(), 0755), 0);
            Bytes Data(size_t(A * 7 + B * 3), 0x00);
            Data.push_back(0x02);
            Add(Rel + "/x.bin", Data);
        }
    }
    struct Readers {
        int Always, Extra;
    } Counts[] = {{0, 0}, {1, 0}, {3, 0}, {0, 4}, {2, 3}};
    auto Walk = [&](int Threads, Readers R, bool Fetch = false) {
        hexpry::Tuning().Threads = Threads;
        hexpry::Testing().FetchAlways = Fetch;
        hexpry::PosixKnobs().ReadAhead = R.Always;
        hexpry::PosixKnobs().ExtraReadAhead = R.Extra;
        ResetState();
        std::string Printed;
        EXPECT_EQ(RunMain({"-s02", "-d", Tree + "/*.bin"}, &Printed), 0);
        return Printed;
    };
    const std::string Want = Walk(1, {0, 0});
    ASSERT_NE(Want.find(Tree + "/d5/e4/x.bin\n0000002F\n"), std::string::npos) << Want;
    for (int Threads : {1, 2, 4})
        for (const Readers &R : Counts)
            for (int Round = 0; Round < 3; Round++)
                ASSERT_TRUE(SameText(Walk(Threads, R), Want))
                    << Threads << " threads, " << R.Always << " readers and " << R.Extra
                    << " while idle, round " << Round;
    // files fetched ahead, and the listing widened as the walk goes on
    for (int Threads : {2, 4})
        for (const Readers &R : {Counts[0], Counts[1], Counts[4]})
            ASSERT_TRUE(SameText(Walk(Threads, R, true), Want))
                << Threads << " threads fetching, " << R.Always << " readers and " << R.Extra
                << " while idle";
}

TEST_F(Pipeline, WholeRunsThroughTheEntry)
{
    // the program's entry with the pipeline behind it: every message of
    // an option comes after the reports of the files before it
    ResetState();
    SetPattern(Pat);
    std::string Want;
    for (const char *N : {"big.bin", "dense.bin", "empty.bin", "none.bin", "planted.bin"})
        Want += ScanFile(P(N));
    Want += "Invalid option character q\n";
    SetPattern({0x00});
    Want += ScanFile(P("big.bin"));
    Want += "Invalid search string--must be even length\n";
    Want += "Must define a search string\n";

    hexpry::Tuning().Threads = 4;
    hexpry::Tuning().RangeSize = 4096;
    hexpry::Tuning().SplitFrom = 8192;
    hexpry::Testing().SplitAlways = 8192;
    hexpry::Tuning().ReportBytes = 100;
    ResetState();
    std::string Printed;
    int Status = RunMain({"-s0102010203", Dir + "/*.bin", "-q", "-s00", P("big.bin"), "-s0", "x"},
                         &Printed);
    EXPECT_EQ(Status, 1);
    EXPECT_TRUE(SameText(Printed, Want));
}

// In a child process: the program over First, an invalid option and
// Second, its standard output in Out and Buffers read buffers to be had;
// ends with the program's status plus 10 if the program returns at all.
void RunWithBuffers(int Buffers, const std::string &Out, std::string First, std::string Second)
{
    hexpry::Testing().Buffers = Buffers;
    if (freopen(Out.c_str(), "wb", stdout) == nullptr)
        _exit(9);
    std::string Args[] = {"hexpry32", "-s0102010203", First, "-q", Second};
    char *Argv[] = {&Args[0][0], &Args[1][0], &Args[2][0], &Args[3][0], &Args[4][0], nullptr};
    ResetState();
    exit(hexpryRun(5, Argv) + 10);
}

TEST_F(Pipeline, StopsWhenNoReadBufferCanBeHad)
{
    // memory for the next engine's own read buffer runs out after an
    // option's message: what was printed stands, then the message and
    // status 1; an engine short of its workers' buffers scans with fewer
    ResetState();
    SetPattern(Pat);
    const std::string Before = ScanFile(P("planted.bin")) + "Invalid option character q\n";
    const std::string Out = Dir + "/out.txt";
    struct {
        int Threads, Buffers;
        std::string Printed;
    } Cases[] = {
        {1, 0, ""}, {1, 1, Before}, {8, 0, ""}, {8, 1, Before}, {8, 3, Before}, {8, 8, Before},
    };
    for (const auto &C : Cases) {
        hexpry::Tuning().Threads = C.Threads;
        hexpry::Tuning().RangeSize = 4096;
        hexpry::Tuning().SplitFrom = 8192;
        EXPECT_EXIT(RunWithBuffers(C.Buffers, Out, P("planted.bin"), P("dense.bin")),
                    testing::ExitedWithCode(1), "")
            << C.Threads << " threads, " << C.Buffers << " buffers";
        std::string Printed;
        FILE *F = fopen(Out.c_str(), "rb");
        ASSERT_NE(F, nullptr);
        char Buf[4096];
        size_t N;
        while ((N = fread(Buf, 1, sizeof Buf, F)) > 0)
            Printed.append(Buf, N);
        fclose(F);
        EXPECT_EQ(Printed, C.Printed + "Unable to allocate memory\n")
            << C.Threads << " threads, " << C.Buffers << " buffers";
    }
}

}  // namespace
