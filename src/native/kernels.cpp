// kernels.cpp - the search kernels and the driver that picks between
// the candidate search and the linear matcher.
#include "kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Both KernelFn and KernelAvailable test this macro, so on other processors the vector scanners
// are neither compiled nor offered and the portable one serves.
#define HEXPRY_X86 1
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

// Once they do not, this many start offsets are searched by the linear
// matcher before candidates are tried again.
const size_t LinearSpan = 1 << 20;

inline __attribute__((always_inline)) void Report(const Finder &F, const unsigned char *Hay, size_t Pos,
                   MatchSink Sink)
{
    // PairIsWhole means the two bytes already compared make up the entire pattern, so a further
    // comparison could tell nothing new.
    if (F.PairIsWhole || F.Verify(Hay + Pos))
        Sink.Fn(Sink.Ctx, Pos);
}

// Lets memchr find B1 and tests B2 only at its hits. Checked counts each B1 hit, even where B2
// differs, while the other scanners count only places where both bytes agree; FindAll weighs that
// number. Hay must hold Len - 1 bytes beyond the last start offset.
size_t ScanPortable(const Finder &F, const unsigned char *Hay, size_t From,
                    size_t To, MatchSink Sink)
{
    size_t Checked = 0;
    // P walks over places of B1, not over match starts, so both bounds are shifted by I1. With
    // From 0, To 10 and I1 3, bytes 3 to 12 are searched, and a hit at byte 7 means a start at 4.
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
        // Going on just one byte past the hit, even after a match, keeps overlapping matches.
        P = H + 1;
    }
    return Checked;
}

// The last few start offsets of a window, one at a time.
size_t ScanTail(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink)
{
    size_t Checked = 0;
    for (size_t Pos = From; Pos < To; Pos++) {
        if (Hay[Pos + F.I1] == F.B1 && Hay[Pos + F.I2] == F.B2) {
            Checked++;
            Report(F, Hay, Pos, Sink);
        }
    }
    return Checked;
}

// Bit k of Mask stands for start offset Base + k. Taking the lowest bit first keeps reports in
// ascending order: binary 10100 gives Base + 2, then Base + 4. The result counts candidates,
// whether or not Verify accepts them.
inline size_t ReportMask(const Finder &F, const unsigned char *Hay,
                         size_t Base, unsigned long long Mask, MatchSink Sink)
{
    size_t Checked = 0;
    while (Mask != 0) {
        Report(F, Hay, Base + size_t(__builtin_ctzll(Mask)), Sink);
        Mask &= Mask - 1;
        Checked++;
    }
    return Checked;
}

#ifdef HEXPRY_X86

// Single drops the second load and compare, for when both indexes are the same. The target
// attribute allows SSE2 instructions here whatever the rest of the file is built for, so this may
// run only on a processor that has them; the constructor sees to that through KernelAvailable.
template <bool Single>
__attribute__((target("sse2"))) size_t
ScanSse2T(const Finder &F, const unsigned char *Hay, size_t From, size_t To,
          MatchSink Sink)
{
    size_t Checked = 0;
    size_t P = From;
    const __m128i V1 = _mm_set1_epi8(char(F.B1));
    const __m128i V2 = _mm_set1_epi8(char(F.B2));
    const unsigned char *H1 = Hay + F.I1;
    const unsigned char *H2 = Hay + F.I2;
    // P counts start offsets, so a full step must fit below To. The loads then end at most at To -
    // 1 plus the larger index, which is still inside the bytes of the last possible match.
    for (; P + 64 <= To; P += 64) {
        __m128i M[4];
        for (int k = 0; k < 4; k++) {
            M[k] = _mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(H1 + P + 16 * k)), V1);
            if (!Single)
                M[k] = _mm_and_si128(
                    M[k], _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                             H2 + P + 16 * k)),
                                         V2));
        }
        // Most blocks are expected to hold no candidate, so the four results are merged and
        // dismissed with one test before a mask is built.
        __m128i Any = _mm_or_si128(_mm_or_si128(M[0], M[1]), _mm_or_si128(M[2], M[3]));
        if (_mm_movemask_epi8(Any) == 0)
            continue;
        unsigned long long Mask = 0;
        for (int k = 0; k < 4; k++)
            Mask |= (unsigned long long)(unsigned)_mm_movemask_epi8(M[k]) << (16 * k);
        Checked += ReportMask(F, Hay, P, Mask, Sink);
    }
    // Fewer than 64 starts are left here; after this loop fewer than 16, which ScanTail takes
    // singly rather than load beyond the range.
    for (; P + 16 <= To; P += 16) {
        __m128i M = _mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(H1 + P)), V1);
        if (!Single)
            M = _mm_and_si128(M, _mm_cmpeq_epi8(_mm_loadu_si128(
                                                    reinterpret_cast<const __m128i *>(H2 + P)),
                                                V2));
        Checked += ReportMask(F, Hay, P, (unsigned)_mm_movemask_epi8(M), Sink);
    }
    return Checked + ScanTail(F, Hay, P, To, Sink);
}

size_t ScanSse2(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink)
{
    return F.I1 == F.I2 ? ScanSse2T<true>(F, Hay, From, To, Sink)
                        : ScanSse2T<false>(F, Hay, From, To, Sink);
}

template <bool Single>
__attribute__((target("avx2"))) size_t
ScanAvx2T(const Finder &F, const unsigned char *Hay, size_t From, size_t To,
          MatchSink Sink)
{
    size_t Checked = 0;
    size_t P = From;
    const __m256i V1 = _mm256_set1_epi8(char(F.B1));
    const __m256i V2 = _mm256_set1_epi8(char(F.B2));
    const unsigned char *H1 = Hay + F.I1;
    const unsigned char *H2 = Hay + F.I2;
    for (; P + 128 <= To; P += 128) {
        __m256i M[4];
        for (int k = 0; k < 4; k++) {
            M[k] = _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(H1 + P + 32 * k)), V1);
            if (!Single)
                M[k] = _mm256_and_si256(
                    M[k], _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(
                                                H2 + P + 32 * k)),
                                            V2));
        }
        __m256i Any = _mm256_or_si256(_mm256_or_si256(M[0], M[1]), _mm256_or_si256(M[2], M[3]));
        if (_mm256_testz_si256(Any, Any))
            continue;
        // One 64-bit mask covers half of the 128 starts, so the lower half is reported before the
        // upper. The cast to unsigned matters: a 32-bit mask with its top bit set is a negative
        // int, and widening it directly would fill the upper 32 bits with false candidates.
        for (int h = 0; h < 2; h++) {
            unsigned long long Mask =
                (unsigned long long)(unsigned)_mm256_movemask_epi8(M[2 * h]) |
                (unsigned long long)(unsigned)_mm256_movemask_epi8(M[2 * h + 1]) << 32;
            Checked += ReportMask(F, Hay, P + 64 * size_t(h), Mask, Sink);
        }
    }
    for (; P + 32 <= To; P += 32) {
        __m256i M = _mm256_cmpeq_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(H1 + P)), V1);
        if (!Single)
            M = _mm256_and_si256(M, _mm256_cmpeq_epi8(_mm256_loadu_si256(
                                                          reinterpret_cast<const __m256i *>(H2 + P)),
                                                      V2));
        Checked += ReportMask(F, Hay, P, (unsigned)_mm256_movemask_epi8(M), Sink);
    }
    return Checked + ScanTail(F, Hay, P, To, Sink);
}

size_t ScanAvx2(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink)
{
    return F.I1 == F.I2 ? ScanAvx2T<true>(F, Hay, From, To, Sink)
                        : ScanAvx2T<false>(F, Hay, From, To, Sink);
}

#endif

Finder::ScanFn KernelFn(KernelId K)
{
    switch (K) {
#ifdef HEXPRY_X86
    case KernelSse2:
        return ScanSse2;
    case KernelAvx2:
        return ScanAvx2;
#endif
    default:
        return ScanPortable;
    }
}

}  // namespace

int ByteRank(unsigned char B) { return Rank[B]; }

const char *KernelName(KernelId K)
{
    switch (K) {
    case KernelPortable:
        return "portable";
    case KernelSse2:
        return "sse2";
    case KernelAvx2:
        return "avx2";
    default:
        return "?";
    }
}

bool KernelAvailable(KernelId K)
{
    switch (K) {
    case KernelPortable:
        return true;
#ifdef HEXPRY_X86
    case KernelSse2:
        return __builtin_cpu_supports("sse2");
    case KernelAvx2:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

KernelId BestKernel()
{
    // The processor is asked once, on the first call, and the widest kernel it supports wins.
    static const KernelId Best = KernelAvailable(KernelAvx2)   ? KernelAvx2
                                 : KernelAvailable(KernelSse2) ? KernelSse2
                                                               : KernelPortable;
    return Best;
}

Finder::Finder(const unsigned char *Pattern, int Length, KernelId K)
{
    // The length is forced into 1 to MaxPatternLength, so a longer pattern is silently cut.
    // Pattern must hold at least one byte even when Length is zero or negative.
    if (Length < 1)
        Length = 1;
    if (Length > MaxPatternLength)
        Length = MaxPatternLength;
    memcpy(Pat, Pattern, size_t(Length));
    Len = Length;
    // An unsupported kernel is replaced here, so Scan never points at instructions the processor
    // lacks.
    Kern = KernelAvailable(K) ? K : KernelPortable;
    Scan = KernelFn(Kern);

    // the rarest byte, then the rarest one of another value
    I1 = 0;
    for (int i = 1; i < Len; i++)
        if (Rank[Pat[i]] < Rank[Pat[I1]])
            I1 = i;
    I2 = -1;
    for (int i = 0; i < Len; i++)
        if (Pat[i] != Pat[I1] && (I2 < 0 || Rank[Pat[i]] < Rank[Pat[I2]]))
            I2 = i;
    // No second value exists, so the far end is used: "aaaa" gives I1 = 0 and I2 = 3. A one-byte
    // pattern gets 0 for both, which selects the Single scanners.
    if (I2 < 0)
        I2 = Len == 1 ? 0 : (I1 == Len - 1 ? 0 : Len - 1);
    B1 = Pat[I1];
    B2 = Pat[I2];
    PairIsWhole = Len == 1 || (Len == 2 && I1 != I2);

    // how many bytes still match after a mismatch, for the linear matcher
    Fallback[0] = 0;
    int j = 0;
    // Fallback[k] becomes the length of the longest proper prefix of the pattern that also ends at
    // k. For "abab" the entries are 0, 0, 1, 2.
    for (int k = 1; k < Len; k++) {
        while (j > 0 && Pat[k] != Pat[j])
            j = Fallback[j - 1];
        if (Pat[k] == Pat[j])
            j++;
        Fallback[k] = j;
    }
}

namespace {
inline uint64_t Load8(const unsigned char *P)
{
    uint64_t V;
    // memcpy permits any alignment, which a candidate's address may have. The words are only
    // compared for equality, so byte order does not matter.
    memcpy(&V, P, 8);
    return V;
}
inline uint32_t Load4(const unsigned char *P)
{
    uint32_t V;
    memcpy(&V, P, 4);
    return V;
}
inline uint16_t Load2(const unsigned char *P)
{
    uint16_t V;
    memcpy(&V, P, 2);
    return V;
}
}  // namespace

// Two overlapping word loads cover a short pattern exactly; a long one
// is compared by its first eight bytes before the rest.
bool Finder::Verify(const unsigned char *At) const
{
    const size_t M = size_t(Len);
    if (M >= 8) {
        if (Load8(At) != Load8(Pat))
            return false;
        // For 11 bytes the loads cover 0 to 7 and 3 to 10; the shorter cases below overlap in the
        // same way.
        if (M <= 16)
            return Load8(At + M - 8) == Load8(Pat + M - 8);
        return memcmp(At + 8, Pat + 8, M - 8) == 0;
    }
    if (M >= 4)
        return Load4(At) == Load4(Pat) && Load4(At + M - 4) == Load4(Pat + M - 4);
    if (M >= 2)
        return Load2(At) == Load2(Pat) && Load2(At + M - 2) == Load2(Pat + M - 2);
    return At[0] == Pat[0];
}

// To is the end of the bytes to read, not a bound on start offsets as in the scanners, and only
// matches lying wholly in [From, To) are reported. State is how many pattern bytes match just
// before i; i never moves back, so the time stays linear even on repetitive input.
void Finder::Linear(const unsigned char *Hay, size_t From, size_t To,
                    MatchSink Sink) const
{
    int State = 0;
    size_t i = From;
    while (i < To) {
        if (State == 0) {
            const void *Hit = memchr(Hay + i, Pat[0], To - i);
            if (Hit == nullptr)
                return;
            i = size_t(static_cast<const unsigned char *>(Hit) - Hay) + 1;
            State = 1;
        } else {
            unsigned char C = Hay[i];
            // Shorter prefixes are tried until one can be extended by C. State may drop to 0, so
            // the test after the loop also covers a fresh start at Pat[0].
            while (State > 0 && C != Pat[State])
                State = Fallback[State - 1];
            if (C == Pat[State])
                State++;
            i++;
        }
        if (State == Len) {
            Sink.Fn(Sink.Ctx, i - size_t(Len));
            // Keeping the matched overlap finds overlapping matches: "abab" in "ababab" is
            // reported at 0, State becomes 2, and two more bytes give the match at 2. It also
            // brings State below Len, so Pat[State] stays in range.
            State = Fallback[Len - 1];
        }
    }
}

void Finder::FindAll(const unsigned char *Hay, size_t N, MatchSink Sink) const
{
    // Without this the unsigned subtraction below would wrap around. With N = 10 and Len = 4 there
    // are 7 starts, 0 to 6.
    if (N < size_t(Len))
        return;
    const size_t Starts = N - size_t(Len) + 1;
    // a candidate costs about one step plus one per 16 bytes it compares
    const size_t Cost = 1 + size_t(Len) / 16;
    size_t P = 0;
    while (P < Starts) {
        size_t Q = Starts - P > Window ? P + Window : Starts;
        size_t Checked = Scan(*this, Hay, P, Q, Sink);
        // Candidates are given up when their estimated cost passes a quarter of the window. For 32
        // bytes Cost is 3, so a full window of 65536 starts tolerates 5461 candidates and 5462
        // switch to Linear.
        if (!PairIsWhole && Checked * Cost * 4 > Q - P && Q < Starts) {
            size_t R = Starts - Q > LinearSpan ? Q + LinearSpan : Starts;
            // The extra Len - 1 bytes complete a match starting at R - 1, while one starting at R
            // would not fit. So the next window, which begins at R, neither misses nor repeats a
            // match.
            Linear(Hay, Q, R + size_t(Len) - 1, Sink);
            Q = R;
        }
        P = Q;
    }
}

}  // namespace hexpry
