// kernels.cpp - the portable kernel, the table of kernels and the choice
// of one, and the driver that picks between the candidate search and the
// linear matcher.
// The vector kernels are in sse2.cpp and avx2.cpp.
#include "kernels.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "candidates.h"

#ifdef HEXPRY_X86
#include <cpuid.h>
#endif

namespace hexpry {

namespace {

// How common each byte value is, as a rank from 0 (rarest) to 255 (most
// common), measured once over a mix of executables, shared libraries,
// headers, message catalogues and text files.
const unsigned char Rank[256] = {
    255, 246, 226, 216, 222, 214, 183, 185, 236, 170, 212, 163, 168, 171, 229, 250,
    227, 150, 139,  91, 135, 154,  72,  63, 211,  61,  47,  48, 109,  71,  58, 210,
    252,  74, 104,  68, 249, 173,  33,  83, 208, 181, 112,  82, 158, 184, 202, 196,
    204, 213, 145, 110, 129, 164,  87,  56, 190, 193, 119, 120, 132, 161,  60,  69,
    201, 244, 199, 188, 238, 217, 147, 155, 254, 230,  86, 101, 240, 189, 177, 152,
    198,  49, 153, 200, 206, 179, 117, 118, 131,  62,  77, 144, 148, 151,  94, 215,
    140, 235, 192, 224, 221, 245, 232, 191, 209, 241,  64, 136, 228, 205, 233, 239,
    219,  42, 234, 237, 248, 220, 169, 162, 178, 175,  97,  73, 180, 100,  78,  95,
    195, 121,  55, 231, 223, 225,  98,  67, 142, 251,  29, 247, 106, 242,  66,  51,
    172,  15,  18,  24,  89,  30,  11,  12,  85,  20,   1,  13,  39,  17,   5,  26,
    103,   8,   7,  31,  38,  14,   3,  10,  90,   9,  19,  16,  37,   4,   0,  25,
    102,   6,   2,  21,  65,  22, 130,  54, 133,  84, 138,  43, 114,  46, 134, 107,
    218, 187, 124, 194, 167, 149, 157, 203, 123, 115,  52,  23,  35,  27,  32,  28,
    156,  79, 128,  59,  36,  44,  50,  40, 126,  70,  57,  99,  34,  45,  80, 166,
    159,  75, 105,  41,  81,  53,  93, 111, 243, 207,  92, 182, 122, 116, 113, 165,
    160,  76, 108, 125,  88,  96, 176, 146, 186, 127, 137, 143, 141, 174, 197, 253,
};

// Candidates are looked for over windows of this many start offsets; after
// each window the driver decides whether they still pay off.
const size_t Window = 1 << 16;

// When they do not, a pair of the string's bytes is chosen by how often
// the starts of this many offsets pass it, among the offsets of this many
// of its bytes that are rarest there ...
const size_t PairSample = 2048;
enum { PairPlaces = 6 };

// ... and when no pair pays off either, this many start offsets are searched by the linear
// matcher before candidates are tried again.
const size_t LinearSpan = 1 << 20;

size_t ScanPortable(const Finder &F, const unsigned char *Hay, size_t From,
                    size_t To, MatchSink Sink)
{
    size_t Checked = 0;
    const unsigned char *P = Hay + From + F.I1;
    const unsigned char *End = Hay + To + F.I1;
    while (P < End) {
        const void *Hit = memchr(P, F.B1, size_t(End - P));
        if (Hit == nullptr)
            break;
        const unsigned char *H = static_cast<const unsigned char *>(Hit);
        size_t Pos = size_t(H - Hay) - size_t(F.I1);
        Checked++;
        if (Hay[Pos + F.I2] == F.B2)
            Report(F, Hay, Pos, Sink);
        P = H + 1;
    }
    return Checked;
}

}  // namespace

int ByteRank(unsigned char B) { return Rank[B]; }

namespace {

#ifdef HEXPRY_X86
// What the processor and the system offer for the vector kernels, asked
// once with three cpuid instructions.  In a virtual machine each one
// traps to the host and costs microseconds; the compiler's own probe
// (__builtin_cpu_supports) asks a dozen or more before main runs, which
// one run over a small file pays in full.
struct CpuFeatures {
    bool Sse2 = false;
    bool Avx2 = false;
};

CpuFeatures Probe()
{
    CpuFeatures F;
    unsigned Max, B, C, D;
    __cpuid(0, Max, B, C, D);
    if (Max < 1)
        return F;
    unsigned A1, C1, D1;
    __cpuid(1, A1, B, C1, D1);
    F.Sse2 = (D1 >> 26) & 1;
    // AVX2 needs the system to save the vector registers (OSXSAVE, and
    // XCR0 holding the SSE and AVX state) as well as the processor
    bool OsSavesAvx = ((C1 >> 27) & 1) && ((C1 >> 28) & 1);
    if (OsSavesAvx && Max >= 7) {
        unsigned Lo, Hi;
        __asm__ volatile("xgetbv" : "=a"(Lo), "=d"(Hi) : "c"(0));
        (void)Hi;
        if ((Lo & 6) == 6) {
            unsigned A7, B7, C7, D7;
            __cpuid_count(7, 0, A7, B7, C7, D7);
            F.Avx2 = (B7 >> 5) & 1;
        }
    }
    return F;
}

const CpuFeatures &Cpu()
{
    static const CpuFeatures F = Probe();
    return F;
}
#endif

bool Always() { return true; }
#ifdef HEXPRY_X86
bool HasSse2() { return Cpu().Sse2; }
bool HasAvx2() { return Cpu().Avx2; }
#endif

// Every kernel, slowest first, in KernelId's order: what a new kernel
// adds beside its file and its id.  One this build lacks keeps its row,
// so that its name is still known, and is never available.
struct KernelRow {
    KernelId Id;
    const char *Name;
    Finder::ScanFn Fn;
    bool (*Available)();
};

constexpr KernelRow Kernels[] = {
    {KernelPortable, "portable", ScanPortable, Always},
#ifdef HEXPRY_X86
    {KernelSse2, "sse2", ScanSse2, HasSse2},
    {KernelAvx2, "avx2", ScanAvx2, HasAvx2},
#else
    {KernelSse2, "sse2", nullptr, nullptr},
    {KernelAvx2, "avx2", nullptr, nullptr},
#endif
};

constexpr bool InIdOrder()
{
    if (sizeof Kernels / sizeof Kernels[0] != KernelCount)
        return false;
    for (int K = 0; K < KernelCount; K++)
        if (Kernels[K].Id != K)
            return false;
    return true;
}
static_assert(InIdOrder(), "a row for every kernel, in KernelId's order");

const KernelRow *Row(KernelId K)
{
    if (K < 0 || K >= KernelCount)
        return nullptr;
    return &Kernels[K];
}

}  // namespace

const char *KernelName(KernelId K)
{
    const KernelRow *R = Row(K);
    return R != nullptr ? R->Name : "?";
}

bool KernelAvailable(KernelId K)
{
    const KernelRow *R = Row(K);
    return R != nullptr && R->Available != nullptr && R->Available();
}

static KernelId FindBest()
{
    for (int K = KernelCount - 1; K > KernelPortable; K--)
        if (KernelAvailable(KernelId(K)))
            return KernelId(K);
    return KernelPortable;
}

KernelId BestKernel()
{
    static const KernelId Best = FindBest();
    return Best;
}

Finder::Finder(const unsigned char *Pattern, int Length, KernelId K)
{
    if (Length < 1)
        Length = 1;
    if (Length > MaxPatternLength)
        Length = MaxPatternLength;
    memcpy(Pat, Pattern, size_t(Length));
    Len = Length;
    Kern = KernelAvailable(K) ? K : KernelPortable;
    Scan = Row(Kern)->Fn;

    // the rarest byte, then the rarest one of another value
    I1 = 0;
    for (int i = 1; i < Len; i++)
        if (Rank[Pat[i]] < Rank[Pat[I1]])
            I1 = i;
    I2 = -1;
    for (int i = 0; i < Len; i++)
        if (Pat[i] != Pat[I1] && (I2 < 0 || Rank[Pat[i]] < Rank[Pat[I2]]))
            I2 = i;
    if (I2 < 0)
        I2 = Len == 1 ? 0 : (I1 == Len - 1 ? 0 : Len - 1);
    B1 = Pat[I1];
    B2 = Pat[I2];
    PairIsWhole = Len == 1 || (Len == 2 && I1 != I2);

    matchInit(&Lin, Pat, Len);
}

void Finder::Linear(const unsigned char *Hay, size_t From, size_t To,
                    MatchSink Sink) const
{
    int State = 0;
    size_t End = From;
    while (matchNext(&Lin, &State, Hay, To, &End))
        Sink.Fn(Sink.Ctx, End - size_t(Len));
}

bool Finder::PairFromData(const unsigned char *Hay, size_t From, size_t To, size_t Cost,
                          Finder *Out) const
{
    const size_t Span = To - From < PairSample ? To - From : PairSample;
    if (Span == 0)
        return false;
    // how often each byte value is in the sample
    unsigned Count[256] = {0};
    for (size_t k = From; k < From + Span; k++)
        Count[Hay[k]]++;
    // the offsets of the string whose bytes are rarest there
    int Pos[PairPlaces];
    int Places = 0;
    bool Taken[MaxPatternLength] = {false};
    for (; Places < PairPlaces && Places < Len; Places++) {
        int Min = -1;
        for (int i = 0; i < Len; i++)
            if (!Taken[i] && (Min < 0 || Count[Pat[i]] < Count[Pat[Min]]))
                Min = i;
        Taken[Min] = true;
        Pos[Places] = Min;
    }
    // the pair of them that the sample's starts pass least often
    size_t Best = SIZE_MAX;
    int BestA = 0, BestB = 0;
    for (int a = 0; a < Places; a++)
        for (int b = a + 1; b < Places; b++) {
            const int I = Pos[a], J = Pos[b];
            const unsigned char X = Pat[I], Y = Pat[J];
            size_t Hits = 0;
            for (size_t k = From; k < From + Span; k++)
                Hits += size_t(Hay[k + size_t(I)] == X) & size_t(Hay[k + size_t(J)] == Y);
            if (Hits < Best) {
                Best = Hits;
                BestA = I;
                BestB = J;
            }
        }
    if (Best == SIZE_MAX || Best * Cost * 4 > Span)
        return false;
    Out->I1 = BestA;
    Out->I2 = BestB;
    Out->B1 = Pat[BestA];
    Out->B2 = Pat[BestB];
    return true;
}

void Finder::FindAll(const unsigned char *Hay, size_t N, MatchSink Sink) const
{
    if (N < size_t(Len))
        return;
    const size_t Starts = N - size_t(Len) + 1;
    // a candidate costs about one step plus one per 16 bytes it compares
    const size_t Cost = 1 + size_t(Len) / 16;
    const Finder *Use = this;
    alignas(Finder) unsigned char AltRoom[sizeof(Finder)];  // made when needed
    bool Tried = false;
    size_t P = 0;
    while (P < Starts) {
        size_t Q = Starts - P > Window ? P + Window : Starts;
        size_t Checked = Use->Scan(*Use, Hay, P, Q, Sink);
        if (!PairIsWhole && Checked * Cost * 4 > Q - P && Q < Starts) {
            // the bytes ranked rare are common here: a pair that the data
            // itself shows to be rare, once per call, before the linear
            // matcher
            if (!Tried) {
                Tried = true;
                Finder *Alt = new (AltRoom) Finder(*this);
                if (PairFromData(Hay, Q, Starts, Cost, Alt)) {
                    Use = Alt;
                    P = Q;
                    continue;
                }
            }
            size_t R = Starts - Q > LinearSpan ? Q + LinearSpan : Starts;
            Linear(Hay, Q, R + size_t(Len) - 1, Sink);
            Q = R;
        }
        P = Q;
    }
}

}  // namespace hexpry
