// The engine's reads of large inputs against a brute-force reference: the
// in-order stream that lets its pages go behind it, and the scan through
// a mapping, whole or in ranges, including a mapped file cut short or
// grown while it is scanned (never an offset from past the file's end,
// never a crash).
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/scan.h"
#include "kernels/kernels.h"
#include "program.h"

using namespace hexpry;
using hexprytest::NaiveSearch;
using hexprytest::WriteTempFile;

namespace {

using Bytes = std::vector<unsigned char>;
using Offsets = std::vector<unsigned long long>;

// Collects absolute offsets; AfterEach runs after each one is taken.
class ListReporter : public Reporter {
public:
    ListReporter() : Reporter(OnMatch) {}
    Offsets Got;
    std::function<void()> AfterEach;

private:
    static void OnMatch(void *Ctx, size_t Pos)
    {
        ListReporter *R = static_cast<ListReporter *>(Ctx);
        R->Got.push_back(R->Base + Pos);
        if (R->AfterEach)
            R->AfterEach();
    }
};

struct TempFile {
    std::string Path;
    sys::File File;
    explicit TempFile(const Bytes &Data) : Path(WriteTempFile(Data))
    {
        EXPECT_EQ(sys::OpenForScan(Path.c_str(), &File), sys::OpenResult::Ok);
    }
    ~TempFile()
    {
        sys::Close(File);
        unlink(Path.c_str());
    }
};

// Random bytes of a small alphabet with the pattern planted often, also
// across every chunk and block boundary the cases below use.
Bytes Planted(const Bytes &Pat, size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    Bytes D(Size);
    for (auto &B : D)
        B = (unsigned char)(Rng() % 3);
    for (size_t At = 0; At < Size; At += 4096)
        for (size_t Back = 0; Back <= Pat.size() && Back <= At; Back += 1 + Pat.size() / 3)
            if (At - Back + Pat.size() <= Size)
                std::copy(Pat.begin(), Pat.end(), D.begin() + long(At - Back));
    return D;
}

Bytes RandomPattern(size_t Len, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    Bytes P(Len);
    for (auto &B : P)
        B = (unsigned char)(Rng() % 3);
    return P;
}

// The ranges a split makes of Size bytes, RangeSize each: [Start, Stop)
// as the engine scans them.
std::vector<std::pair<uint64_t, uint64_t>> RangesOf(uint64_t Size, uint64_t RangeSize, int Length)
{
    std::vector<std::pair<uint64_t, uint64_t>> Out;
    for (uint64_t Start = 0; Start < Size; Start += RangeSize) {
        uint64_t End = Start + RangeSize < Size ? Start + RangeSize : Size;
        Out.push_back({Start, RangeStop(End, Size, Length)});
    }
    return Out;
}

TEST(LargeRead, StreamMappingAndMappedRangesFindWhatTheReferenceFinds)
{
    for (size_t PatLen : {1, 2, 5, 100}) {
        Bytes Pat = RandomPattern(PatLen, unsigned(PatLen));
        Bytes Data = Planted(Pat, 3 * 4096 + 1234, unsigned(PatLen) + 7);
        Offsets Want = NaiveSearch(Data, Pat);
        Finder F(Pat.data(), int(PatLen));
        TempFile T(Data);
        for (size_t Block : {7, 4096}) {
            std::vector<unsigned char> Scratch(Block + CarryRoom);
            for (uint64_t Drop : {0, 1, 4096}) {
                ListReporter R;
                lseek(int(T.File.Handle), 0, SEEK_SET);
                EXPECT_EQ(ScanStream(F, T.File, Scratch.data(), Block, R, Drop), ScanEnd::End);
                EXPECT_EQ(R.Got, Want) << "stream, block " << Block << " drop every " << Drop
                                       << " pattern " << PatLen;
            }
            sys::View V;
            ASSERT_TRUE(sys::MapWhole(T.File, &V));
            // chunks shorter than the pattern, odd, page sized, and the whole
            for (size_t Chunk : {1, 999, 4096, 1 << 20})
                for (size_t Sparse : {0, 1, 1000}) {
                ListReporter R;
                EXPECT_EQ(ScanMapped(F, T.File, V, Chunk, Sparse, Scratch.data(), Block, R),
                          ScanEnd::End);
                EXPECT_EQ(R.Got, Want) << "mapped, chunk " << Chunk << " block " << Block
                                       << " offsets held below 1 per " << Sparse
                                       << " bytes, pattern " << PatLen;
            }
            // ranges shorter than the pattern, odd, page sized; chunks
            // shorter than a range and longer, with a first chunk as long,
            // shorter than the pattern, or odd; offsets held, or read once
            // dense
            for (uint64_t RangeSize : {3, 4096, 5000})
                for (size_t Chunk : {999, 1 << 20})
                    for (size_t First : {0, 1, 777})
                    for (size_t Sparse : {0, 1}) {
                        ListReporter R;
                        for (auto Range : RangesOf(Data.size(), RangeSize, int(PatLen))) {
                            MappedScan How;
                            How.Chunk = Chunk;
                            How.FirstChunk = First;
                            How.Sparse = Sparse;
                            How.Start = Range.first;
                            How.Stop = Range.second;
                            ASSERT_EQ(ScanMapped(F, T.File, V, How, Scratch.data(), Block, R),
                                      ScanEnd::End);
                        }
                        EXPECT_EQ(R.Got, Want)
                            << "ranges of " << RangeSize << ", chunk " << Chunk << " (first "
                            << First << ") block " << Block << ", dense from 1 per " << Sparse
                            << ", pattern " << PatLen;
                    }
            sys::Unmap(V);
        }
    }
}

TEST(LargeRead, MappedFileCutShortOrGrownEndsAsAReadWould)
{
    // zeros searched for two zeros: the zero fill past a cut is full of
    // false matches, and pages past it fault.  The file is cut (or grown)
    // once it is mapped, or once the first chunk's offsets are out: what
    // was read before stands, and nothing is reported from past the end.
    const size_t Size = 64 * 4096, Chunk = 8192;
    const Bytes Pat = {0, 0};
    Finder F(Pat.data(), 2);
    struct {
        const char *What;
        uint64_t CutTo;
        bool Before;  // cut before the scan, else after the first chunk
    } Cases[] = {
        {"cut in the last page: no fault, only the zero fill", Size - 100, true},
        {"cut mid-page", 20 * 4096 + 123, true},
        {"cut at a page end", 20 * 4096, true},
        {"cut inside the first page", 100, true},
        {"cut to nothing", 0, true},
        {"grown", Size + 5000, true},
        {"cut in the last page while scanned", Size - 100, false},
        {"cut mid-page while scanned", 20 * 4096 + 123, false},
        {"cut at a page end while scanned", 20 * 4096, false},
        {"cut to nothing while scanned", 0, false},
        {"grown while scanned", Size + 5000, false},
    };
    for (const auto &C : Cases) {
        TempFile T(Bytes(Size, 0));
        sys::View V;
        ASSERT_TRUE(sys::MapWhole(T.File, &V));
        // room to hold a whole chunk's offsets, so that the first are out
        // once the chunk is done
        std::vector<unsigned char> Scratch(65536 + CarryRoom);
        ListReporter R;
        auto Cut = [&] { ASSERT_EQ(truncate(T.Path.c_str(), off_t(C.CutTo)), 0); };
        if (C.Before)
            Cut();
        else
            R.AfterEach = [&] {
                if (R.Got.back() == Chunk - 1)
                    Cut();
            };
        EXPECT_EQ(ScanMapped(F, T.File, V, Chunk, 0, Scratch.data(), 65536, R), ScanEnd::End)
            << C.What;
        sys::Unmap(V);
        uint64_t Last = C.CutTo < 2 ? 0 : C.CutTo - 2;  // the last match's start
        if (!C.Before && Last < Chunk - 1)
            Last = Chunk - 1;
        Offsets Want;
        for (uint64_t At = 0; At <= Last && (C.CutTo >= 2 || !C.Before); At++)
            Want.push_back(At);
        EXPECT_EQ(R.Got, Want) << C.What;
    }
}

TEST(LargeRead, MappedRangesOfAFileCutShortReportOnlyWhatItHolds)
{
    // zeros searched for two zeros, cut once mapped: every range is
    // scanned, as helpers would before the writer sees the first cut
    // short, and together they report each offset the file still holds
    // and none past it, whether its bytes lie in the last page's zero
    // fill or fault
    const size_t Size = 64 * 4096;
    const Bytes Pat = {0, 0};
    Finder F(Pat.data(), 2);
    for (uint64_t CutTo : {uint64_t(Size - 100), uint64_t(20 * 4096 + 123), uint64_t(20 * 4096),
                           uint64_t(100), uint64_t(0)}) {
        TempFile T(Bytes(Size, 0));
        sys::View V;
        ASSERT_TRUE(sys::MapWhole(T.File, &V));
        ASSERT_EQ(truncate(T.Path.c_str(), off_t(CutTo)), 0);
        std::vector<unsigned char> Scratch(65536 + CarryRoom);
        ListReporter R;
        for (auto Range : RangesOf(Size, 3 * 4096 + 5, 2)) {
            MappedScan How;
            How.Chunk = 4096;
            How.Start = Range.first;
            How.Stop = Range.second;
            ScanEnd E = ScanMapped(F, T.File, V, How, Scratch.data(), 65536, R);
            EXPECT_TRUE(E == ScanEnd::End || E == ScanEnd::Short) << "cut to " << CutTo;
        }
        sys::Unmap(V);
        Offsets Want;
        for (uint64_t At = 0; At + 2 <= CutTo; At++)
            Want.push_back(At);
        EXPECT_EQ(R.Got, Want) << "cut to " << CutTo;
    }
}

}  // namespace
