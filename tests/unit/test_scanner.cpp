// The scanner against a brute-force reference, and its fixed cases.
#include <gtest/gtest.h>

#include <random>

#include "program.h"

using namespace hexprytest;

namespace {

using Bytes = std::vector<unsigned char>;
using Offsets = std::vector<unsigned long long>;

// Runs the program's scanner over Data by way of a temporary file and parses the printed offsets.
// Report, if given, receives the raw text, for checks on its layout.
Offsets Scan(const Bytes &Pat, const Bytes &Data, std::string *Report = nullptr)
{
    ResetState();
    SetPattern(Pat);
    std::string Path = WriteTempFile(Data);
    std::string Out = ScanFile(Path);
    unlink(Path.c_str());
    if (Report != nullptr)
        *Report = Out;
    // No output at all stands for no match. Searching backwards from position 0 can match only at
    // the start, so this is a prefix test.
    if (!Out.empty()) {
        // an empty line, the path, then one offset line per match
        EXPECT_EQ(Out.rfind("\n" + Path + "\n", 0), 0u) << Out;
    }
    return ReportOffsets(Out);
}

// Matches may overlap: 41 41 in four bytes of 41 is found at 0, 1 and 2, so a search that skipped
// a whole pattern after each match would fail here.
TEST(Scanner, FixedCases)
{
    struct Case {
        Bytes Pat;
        Bytes Data;
        Offsets Expected;
    } Cases[] = {
        {{0x0D, 0x0A}, {}, {}},
        {{0x0D, 0x0A}, {0x0D}, {}},
        {{0x0D, 0x0A}, {0x0A, 0x0D}, {}},
        {{0x0D, 0x0A}, {0x0D, 0x0A, 0x0D, 0x0A}, {0, 2}},
        {{0x00}, {0x00, 0x00, 0x00}, {0, 1, 2}},
        {{0x41, 0x41}, {0x41, 0x41, 0x41, 0x41}, {0, 1, 2}},
        // a byte that ends a partial match can start the real one
        {{0x0D, 0x0A}, {0x0D, 0x0D, 0x0A}, {1}},
        {{0x41, 0x41, 0x42}, {0x41, 0x41, 0x41, 0x42}, {1}},
        {{0x41, 0x42, 0x41, 0x43}, {0x41, 0x42, 0x41, 0x42, 0x41, 0x43}, {2}},
        {{0x41, 0x42, 0x41}, {0x41, 0x42, 0x41, 0x42, 0x41}, {0, 2}},
        {{0x41, 0x42, 0x43, 0x41}, {0x41, 0x42, 0x43, 0x41, 0x42, 0x43, 0x41}, {0, 3}},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(Scan(C.Pat, C.Data), C.Expected);
}

TEST(Scanner, ReportShape)
{
    std::string Report;
    Scan({0x0D, 0x0A}, {0x0D, 0x0A, 0x0D, 0x0A}, &Report);
    // Starting at 1 steps over the newline that opens the report, so this finds the end of the
    // path line.
    size_t PathEnd = Report.find('\n', 1);
    EXPECT_EQ(Report.substr(PathEnd + 1), "00000000\n00000002\n");

    // Without a match not even the path is printed.
    EXPECT_EQ(Scan({0x0D, 0x0A}, Bytes(100, 0x20), &Report), Offsets{});
    EXPECT_EQ(Report, "");
}

TEST(Scanner, MatchesAcrossTheBlockBoundary)
{
    const size_t Block = 32768;
    for (size_t PatLen : {2, 3, 7, 100}) {
        // Before is how many pattern bytes lie in the first block; 1 to PatLen - 1 covers every
        // way to split the pattern.
        for (size_t Before = 1; Before < PatLen; Before++) {
            Bytes Pat(PatLen);
            // The bytes run from 0x80 to at most 0xE3, all different and none equal to the 0x11
            // filler, so the planted copy is the only match.
            for (size_t k = 0; k < PatLen; k++)
                Pat[k] = (unsigned char)(0x80 + k);
            Bytes Data(Block * 2 + 10, 0x11);
            std::copy(Pat.begin(), Pat.end(), Data.begin() + long(Block - Before));
            EXPECT_EQ(Scan(Pat, Data), Offsets{Block - Before}) << PatLen << " " << Before;
        }
    }
    // the case of the pair split between the last byte of one block and the first of the next
    Bytes Data(40 * 1024, 0x00);
    Data[0x7FFF] = 0x0D;
    Data[0x8000] = 0x0A;
    EXPECT_EQ(Scan({0x0D, 0x0A}, Data), Offsets{0x7FFF});
}

TEST(Scanner, AgreesWithBruteForce)
{
    // A fixed seed gives the same rounds on each run, so a failing round number can be reproduced.
    std::mt19937 Rng(20261222);
    for (int Round = 0; Round < 400; Round++) {
        size_t PatLen = 1 + Rng() % 100;
        // few distinct bytes make repeated and self-overlapping patterns
        unsigned Alphabet = (Round % 3 == 0) ? 2 : (Round % 3 == 1) ? 4 : 256;
        Bytes Pat(PatLen);
        for (auto &B : Pat)
            B = (unsigned char)(Rng() % Alphabet);
        if (Round % 5 == 0) {  // periodic pattern
            size_t Period = 1 + Rng() % 4;
            // Copies front to back, so the first Period bytes repeat through the whole pattern.
            for (size_t k = Period; k < PatLen; k++)
                Pat[k] = Pat[k - Period];
        }
        size_t Size = Rng() % (3 * 32768);
        Bytes Data(Size);
        for (auto &B : Data)
            B = (unsigned char)(Rng() % Alphabet);
        // Size may be smaller than the pattern, even 0; the test keeps Size - PatLen from wrapping
        // around.
        for (int Plant = 0; Plant < 20 && Size >= PatLen; Plant++) {
            size_t At = Rng() % (Size - PatLen + 1);
            // Starts 0 to PatLen - 1 bytes before 32768 or 65536, pulled back to the last place
            // that fits if the file is shorter.
            if (Plant < 3)  // near a block boundary
                At = std::min(Size - PatLen, size_t(32768 * (1 + Rng() % 2)) - Rng() % PatLen);
            std::copy(Pat.begin(), Pat.end(), Data.begin() + long(At));
        }
        // Plants can overwrite one another and chance matches occur, so the expected offsets come
        // from the finished data, not from the places planted.
        ASSERT_EQ(Scan(Pat, Data), NaiveSearch(Data, Pat))
            << "round " << Round << " pattern length " << PatLen;
    }
}

TEST(Scanner, UnopenableFile)
{
    ResetState();
    SetPattern({0x41});
    EXPECT_EQ(ScanFile("/nonexistent/file.bin"), "Error opening file /nonexistent/file.bin\n");
}

}  // namespace
