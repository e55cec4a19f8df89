// The native search kernels, report formatting and the engine's file and
// range scans against a brute-force reference.  Every kernel the
// processor can run is tried.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "engine/scan.h"
#include "kernels/kernels.h"
#include "messages.h"
#include "program.h"

using namespace hexpry;
using hexprytest::NaiveSearch;
using hexprytest::WriteTempFile;

namespace {

using Bytes = std::vector<unsigned char>;
using Offsets = std::vector<unsigned long long>;

std::vector<KernelId> Kernels()
{
    std::vector<KernelId> K;
    for (int i = 0; i < KernelCount; i++)
        if (KernelAvailable(KernelId(i)))
            K.push_back(KernelId(i));
    return K;
}

void Collect(void *Ctx, size_t Pos)
{
    static_cast<Offsets *>(Ctx)->push_back(Pos);
}

// Every kernel, on a copy of Data at the end of its own allocation, so a
// read past the end is caught by the sanitizers.
void ExpectAllKernelsAgree(const Bytes &Pat, const Bytes &Data, const std::string &What)
{
    Offsets Want = NaiveSearch(Data, Pat);
    for (KernelId K : Kernels()) {
        std::unique_ptr<unsigned char[]> Copy(new unsigned char[Data.size()]);
        std::copy(Data.begin(), Data.end(), Copy.get());
        Finder F(Pat.data(), int(Pat.size()), K);
        Offsets Got;
        F.FindAll(Copy.get(), Data.size(), MatchSink{Collect, &Got});
        ASSERT_EQ(Got, Want) << What << " kernel " << KernelName(K);
    }
}

TEST(Kernels, BestIsTheFastestThisProcessorRuns)
{
    // the kernels are listed slowest first: none after the best one runs here
    const KernelId Best = BestKernel();
    for (int K = Best + 1; K < KernelCount; K++)
        EXPECT_FALSE(KernelAvailable(KernelId(K))) << KernelName(KernelId(K));
#if defined(__x86_64__)
    // every x86-64 processor has SSE2: the portable kernel is never the best
    EXPECT_NE(Best, KernelPortable);
#endif
    Bytes Pat = {1, 2, 3};
    EXPECT_EQ(Finder(Pat.data(), 3).Kernel(), Best);
    // a kernel that is not there falls back to the portable one
    EXPECT_EQ(Finder(Pat.data(), 3, KernelCount).Kernel(), KernelPortable);
}

TEST(Kernels, RandomPatternsAndData)
{
    std::mt19937 Rng(7);
    for (int Round = 0; Round < 600; Round++) {
        size_t PatLen = 1 + Rng() % 100;
        unsigned Alphabet = Round % 4 == 0 ? 2 : Round % 4 == 1 ? 3 : Round % 4 == 2 ? 16 : 256;
        Bytes Pat(PatLen);
        for (auto &B : Pat)
            B = (unsigned char)(Rng() % Alphabet);
        if (Round % 5 == 0) {
            size_t Period = 1 + Rng() % 3;
            for (size_t k = Period; k < PatLen; k++)
                Pat[k] = Pat[k - Period];
        }
        // sizes around the vector widths, and past a candidate window
        size_t Size = Round % 3 == 0 ? Rng() % 300 : Rng() % 150000;
        Bytes Data(Size);
        for (auto &B : Data)
            B = (unsigned char)(Rng() % Alphabet);
        for (int Plant = 0; Plant < 10 && Size >= PatLen; Plant++) {
            size_t At = Rng() % (Size - PatLen + 1);
            if (Plant == 0)
                At = 0;
            if (Plant == 1)
                At = Size - PatLen;
            std::copy(Pat.begin(), Pat.end(), Data.begin() + long(At));
        }
        ExpectAllKernelsAgree(Pat, Data, "round " + std::to_string(Round));
    }
}

TEST(Kernels, PathologicalInputs)
{
    struct Case {
        const char *What;
        Bytes Pat;
        Bytes Unit;  // repeated to fill the data
        size_t Size;
    };
    Bytes P8 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::vector<Case> Cases;
    Cases.push_back({"zeros, 00..01", {0, 0, 0, 0, 0, 0, 0, 1}, {0}, 300000});
    Cases.push_back({"zeros, 00", {0}, {0}, 100000});
    Cases.push_back({"zeros, 0000", {0, 0}, {0}, 100000});
    Cases.push_back({"zeros, 100 x 00", Bytes(100, 0), {0}, 100000});
    for (size_t Changed = 0; Changed < 8; Changed++) {
        Bytes Near = P8;
        Near[Changed] ^= 0xFF;
        Cases.push_back({"pattern with one byte changed", P8, Near, 300000});
    }
    Bytes AB;
    for (int i = 0; i < 50; i++) {
        AB.push_back(0xAA);
        AB.push_back(0xBB);
    }
    Bytes ABBroken = AB;
    ABBroken[99] = 0xCC;
    Cases.push_back({"ABAB.. broken at its end", AB, ABBroken, 2000000});
    Cases.push_back({"ABAB.. in ABAB..", AB, {0xAA, 0xBB}, 300000});
    Bytes Long(100, 0x41);
    Long[99] = 0x42;
    Cases.push_back({"AAA..B in AAA..", Long, {0x41}, 300000});
    Bytes LongFirst(100, 0x41);
    LongFirst[0] = 0x42;
    Cases.push_back({"BAA..A in AAA..", LongFirst, {0x41}, 300000});
    // the bytes ranked rarest are everywhere, but a pair chosen from the
    // data is not; and data that turns, after that pair is chosen, into
    // one that every pair passes
    Cases.push_back({"AAA..B in ABAB..", Long, {0x41, 0x42}, 300000});
    Cases.push_back({"AAA..B in AAAB..", Long, {0x41, 0x41, 0x41, 0x42}, 300000});
    Bytes Turns;
    while (Turns.size() < 150000)
        Turns.insert(Turns.end(), {0x41, 0x42});
    Turns.resize(300000, 0x41);
    Cases.push_back({"AAA..B in ABAB.. then AAA..", Long, Turns, 300000});
    for (const Case &C : Cases) {
        Bytes Data;
        while (Data.size() < C.Size)
            Data.insert(Data.end(), C.Unit.begin(), C.Unit.end());
        // real matches in the middle and beside the candidate windows'
        // edges, where the data allows them
        if (Data.size() > 2 * C.Pat.size())
            for (size_t At : {Data.size() / 2, size_t(65536) - 3, size_t(65536) + 999,
                              size_t(131072) + 1})
                if (At + C.Pat.size() <= Data.size())
                    std::copy(C.Pat.begin(), C.Pat.end(), Data.begin() + long(At));
        ExpectAllKernelsAgree(C.Pat, Data, C.What);
    }
}

TEST(Kernels, APairChosenFromTheDataWhereTheRankedOneIsEverywhere)
{
    // 99 A and a B over ABAB..: the ranked pair (the B and an A) passes
    // every other start; some pair of the string's offsets passes none
    Bytes Pat(100, 0x41);
    Pat[99] = 0x42;
    Bytes Data;
    while (Data.size() < 10000)
        Data.insert(Data.end(), {0x41, 0x42});
    Finder F(Pat.data(), int(Pat.size()));
    Finder Alt(F);
    ASSERT_TRUE(F.PairFromData(Data.data(), 0, Data.size() - Pat.size() + 1, 7, &Alt));
    ASSERT_NE(Alt.RareIndex1(), Alt.RareIndex2());
    for (size_t k = 0; k + Pat.size() <= Data.size(); k++)
        ASSERT_FALSE(Data[k + size_t(Alt.RareIndex1())] == Pat[size_t(Alt.RareIndex1())] &&
                     Data[k + size_t(Alt.RareIndex2())] == Pat[size_t(Alt.RareIndex2())])
            << "the chosen pair passes start " << k;
    // where every pair passes every start, none is chosen
    Bytes Same(10000, 0x41), AllA(100, 0x41);
    Finder G(AllA.data(), int(AllA.size()));
    Finder GAlt(G);
    EXPECT_FALSE(G.PairFromData(Same.data(), 0, Same.size() - AllA.size() + 1, 7, &GAlt));
}

TEST(Kernels, LinearMatcherAlone)
{
    std::mt19937 Rng(11);
    for (int Round = 0; Round < 200; Round++) {
        Bytes Pat(1 + Rng() % 20);
        for (auto &B : Pat)
            B = (unsigned char)(Rng() % 2);
        Bytes Data(Rng() % 2000);
        for (auto &B : Data)
            B = (unsigned char)(Rng() % 2);
        Finder F(Pat.data(), int(Pat.size()));
        size_t From = Data.empty() ? 0 : Rng() % Data.size();
        Offsets Got;
        F.Linear(Data.data(), From, Data.size(), MatchSink{Collect, &Got});
        Offsets Want;
        for (auto O : NaiveSearch(Data, Pat))
            if (O >= From)
                Want.push_back(O);
        ASSERT_EQ(Got, Want) << Round;
    }
}

TEST(Kernels, RareBytesAreTheRarestOfTwoValues)
{
    // 00 and 20 are among the commonest bytes, E9 a rare one
    Bytes Pat = {0x00, 0x20, 0xE9, 0x00};
    Finder F(Pat.data(), int(Pat.size()));
    EXPECT_EQ(F.RareIndex1(), 2);
    EXPECT_NE(Pat[size_t(F.RareIndex2())], Pat[2]);
    Bytes Same = {7, 7, 7};
    Finder G(Same.data(), 3);
    EXPECT_NE(G.RareIndex1(), G.RareIndex2());
}

TEST(Report, OffsetLines)
{
    struct {
        uint64_t Offset;
        const char *Text;
    } Cases[] = {
        {0, "00000000\n"},
        {0xAB, "000000AB\n"},
        {0x89ABCDEF, "89ABCDEF\n"},
        {0xFFFFFFFFull, "FFFFFFFF\n"},
        {0x100000000ull, "100000000\n"},
        {0x123456789Aull, "123456789A\n"},
        {~0ull, "FFFFFFFFFFFFFFFF\n"},
    };
    for (const auto &C : Cases) {
        char Out[24];
        size_t N = size_t(msgFormatOffset(Out, C.Offset));
        EXPECT_EQ(std::string(Out, N), C.Text);
    }
}

// Collects report lines as text.
class TextReporter : public Reporter {
public:
    TextReporter() : Reporter(OnMatch) {}
    std::string Text;

private:
    static void OnMatch(void *Ctx, size_t Pos)
    {
        TextReporter *R = static_cast<TextReporter *>(Ctx);
        char Out[MSG_OFFSET_MAX];
        R->Text.append(Out, size_t(msgFormatOffset(Out, R->Base + Pos)));
    }
};

std::string Lines(const Offsets &O)
{
    std::string S;
    for (auto V : O) {
        char Out[MSG_OFFSET_MAX];
        S.append(Out, size_t(msgFormatOffset(Out, V)));
    }
    return S;
}

// The file read as the engine reads one it splits: ranges of Step bytes,
// each to Length - 1 bytes past its end, the last one to the file's end.
ScanEnd ScanInRanges(const Finder &F, const sys::File &File, uint64_t Step,
                     unsigned char *Scratch, size_t Block, Reporter &R)
{
    for (uint64_t Start = 0; Start < File.Size; Start += Step) {
        uint64_t End = std::min<uint64_t>(File.Size, Start + Step);
        uint64_t Stop = RangeStop(End, File.Size, F.Length());
        ScanEnd E = ScanRange(F, File, Start, Stop, Scratch, Block, R, nullptr);
        if (E != ScanEnd::End)
            return E;
    }
    return ScanEnd::End;
}

// A file with the pattern planted at and around the given offsets.
struct PlantedFile {
    Bytes Pat, Data;
    std::string Path;
    PlantedFile(size_t PatLen, size_t Size, const std::vector<size_t> &Around, unsigned Seed)
    {
        std::mt19937 Rng(Seed);
        Pat.resize(PatLen);
        for (auto &B : Pat)
            B = (unsigned char)(Rng() % 3);
        Data.resize(Size);
        for (auto &B : Data)
            B = (unsigned char)(Rng() % 3);
        for (size_t A : Around)
            for (size_t Back = 0; Back <= PatLen && Back <= A; Back += 1 + PatLen / 4)
                if (A - Back + PatLen <= Size)
                    std::copy(Pat.begin(), Pat.end(), Data.begin() + long(A - Back));
        Path = WriteTempFile(Data);
    }
    ~PlantedFile() { unlink(Path.c_str()); }
};

TEST(FileScan, BlocksAndRangesOnEveryPath)
{
    for (size_t PatLen : {1, 2, 5, 37, 100}) {
        const size_t Size = 70000;
        PlantedFile P(PatLen, Size, {0, 4096, 8192, 12288, 16384, 32768, 65536, Size}, unsigned(PatLen));
        Finder F(P.Pat.data(), int(PatLen));
        std::string Want = Lines(NaiveSearch(P.Data, P.Pat));
        std::vector<unsigned char> Scratch(100000 + CarryRoom);
        sys::File File;
        ASSERT_EQ(sys::OpenForScan(P.Path.c_str(), &File), sys::OpenResult::Ok);
        ASSERT_EQ(File.Size, Size);

        for (size_t Block : {1, 7, 100, 4096, 32768, 100000}) {
            TextReporter R;
            lseek(int(File.Handle), 0, SEEK_SET);
            ASSERT_EQ(ScanWhole(F, File, Scratch.data(), Block, R), ScanEnd::End);
            EXPECT_EQ(R.Text, Want) << "whole, block " << Block << " pattern " << PatLen;
        }
        for (uint64_t Step : {1000, 4096, 8192, 65536, 70000}) {
            TextReporter R;
            ASSERT_EQ(ScanInRanges(F, File, Step, Scratch.data(), 333, R), ScanEnd::End);
            EXPECT_EQ(R.Text, Want) << "ranges of " << Step << " pattern " << PatLen;
        }
        sys::Close(File);
    }
}

TEST(FileScan, FileCutShortEndsItsRangeShort)
{
    // a range that finds the file ended before its own end says so, so that
    // nothing after it is reported; the bytes read before stand
    Bytes Data(1 << 20, 0x41);
    std::string Path = WriteTempFile(Data);
    sys::File File;
    ASSERT_EQ(sys::OpenForScan(Path.c_str(), &File), sys::OpenResult::Ok);
    ASSERT_EQ(truncate(Path.c_str(), 1000), 0);
    Bytes Pat = {0x41, 0x41};
    Finder F(Pat.data(), 2);
    std::vector<unsigned char> Scratch(4096 + CarryRoom);
    TextReporter R;
    EXPECT_EQ(ScanRange(F, File, 0, 4097, Scratch.data(), 4096, R, nullptr), ScanEnd::Short);
    Offsets Expect;
    for (unsigned long long k = 0; k + 2 <= 1000; k++)
        Expect.push_back(k);
    EXPECT_EQ(R.Text, Lines(Expect));
    sys::Close(File);
    unlink(Path.c_str());
}

TEST(FileScan, ReadErrorOfAStream)
{
    Bytes Pat = {0x41};
    Finder F(Pat.data(), 1);
    std::vector<unsigned char> Scratch(4096 + CarryRoom);
    sys::File File;
    // a directory: open, but not readable
    ASSERT_EQ(sys::OpenForScan("/", &File), sys::OpenResult::Ok);
    TextReporter R;
    EXPECT_EQ(ScanWhole(F, File, Scratch.data(), 4096, R), ScanEnd::Error);
    sys::Close(File);
}

}  // namespace
