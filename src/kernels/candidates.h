// candidates.h - what every kernel does with a candidate start offset:
// compare it with the whole pattern and report it.  Internal to the
// kernels.
//
// Everything here has internal linkage, so each kernel's file compiles
// its own copy with its own instruction set: a helper built for AVX2 can
// never be the one the linker picks for the portable kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define HEXPRY_X86 1
#endif

namespace hexpry {

namespace {

inline uint64_t Load8(const unsigned char *P)
{
    uint64_t V;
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

// The pattern lies at At.  Two overlapping word loads cover a short
// pattern exactly; a long one is compared by its first eight bytes
// before the rest.
inline __attribute__((always_inline)) bool PatternAt(const Finder &F,
                                                     const unsigned char *At)
{
    const unsigned char *Pat = F.Pat;
    const size_t M = size_t(F.Len);
    if (M >= 8) {
        if (Load8(At) != Load8(Pat))
            return false;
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

// Report the candidate at Pos when the whole pattern is there.
inline __attribute__((always_inline)) void Report(const Finder &F,
                                                  const unsigned char *Hay,
                                                  size_t Pos, MatchSink Sink)
{
    if (F.PairIsWhole || PatternAt(F, Hay + Pos))
        Sink.Fn(Sink.Ctx, Pos);
}

// A word of candidate bits, as wide as the processor's registers: on a
// 32-bit x86 the lowest set bit of a 64-bit word is a library call.
typedef std::conditional<sizeof(void *) >= 8, unsigned long long, unsigned>::type MaskWord;

inline int LowestBit(unsigned long long M)
{
    return __builtin_ctzll(M);
}

inline int LowestBit(unsigned M)
{
    return __builtin_ctz(M);
}

// Check the candidates Base + i for every bit i set in Mask; returns how
// many there were.
inline size_t ReportMask(const Finder &F, const unsigned char *Hay,
                         size_t Base, MaskWord Mask, MatchSink Sink)
{
    size_t Checked = 0;
    while (Mask != 0) {
        Report(F, Hay, Base + size_t(LowestBit(Mask)), Sink);
        Mask &= Mask - 1;
        Checked++;
    }
    return Checked;
}

// The last few start offsets of a window, one at a time.
inline size_t ScanTail(const Finder &F, const unsigned char *Hay, size_t From,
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

}  // namespace

// The vector kernels, each in a file of its own built for its
// instruction set (Finder::ScanFn); only called where the processor has
// that set.
#ifdef HEXPRY_X86
size_t ScanSse2(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink);
size_t ScanAvx2(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink);
#endif

}  // namespace hexpry
