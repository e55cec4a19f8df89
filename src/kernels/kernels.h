// kernels.h - the search kernels.
//
// A Finder holds one search string and reports every start offset of it
// in a buffer, overlapping occurrences included, in increasing order.
// The work is done by one of several kernels: a portable one built on
// memchr, and vector ones (SSE2, AVX2) on x86-64 that are used only where
// the processor has them.  Every kernel reports exactly the same offsets;
// tests and fuzzers run each available kernel against a reference search.
//
// Each kernel looks for candidates through two rare bytes of the string
// (one when the string is a single byte), chosen by a fixed ranking of
// how common each byte value is in ordinary files, and checks each
// candidate against the whole string.  When candidates stop paying off
// (most of them fail), another pair is chosen by how often the data just
// ahead passes it; when none pays off, the search switches for a while to
// a linear streaming matcher (matcher.h), which bounds the worst case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matcher.h"

namespace hexpry {

// Slowest first, each with its row in kernels.cpp's table.
enum KernelId { KernelPortable, KernelSse2, KernelAvx2, KernelCount };

// A short name of the kernel ("portable", "sse2", "avx2").
const char *KernelName(KernelId K);

// True when the kernel is compiled in and the processor can run it.
bool KernelAvailable(KernelId K);

// The fastest kernel this processor can run.
KernelId BestKernel();

// Receives every match: Fn(Ctx, start offset within the buffer searched).
struct MatchSink {
    void (*Fn)(void *Ctx, size_t Offset);
    void *Ctx;
};

enum { MaxPatternLength = MATCH_MAX };

class Finder {
public:
    // Pattern: Length bytes, 1 <= Length <= MaxPatternLength.
    Finder(const unsigned char *Pattern, int Length, KernelId K = BestKernel());

    // Report every start offset p of the pattern with p + Length <= Len,
    // in increasing order.  A match that does not fit in the buffer is
    // not reported: a caller searching a stream keeps the last Length - 1
    // bytes and puts them in front of the next block.
    void FindAll(const unsigned char *Hay, size_t Len, MatchSink Sink) const;

    int Length() const { return Len; }
    const unsigned char *Pattern() const { return Pat; }
    KernelId Kernel() const { return Kern; }

    // The offsets of the two bytes that find candidates (equal when the
    // pattern is one byte long).
    int RareIndex1() const { return I1; }
    int RareIndex2() const { return I2; }

    // The kernels' own entry: report the matches that start in
    // [From, To), where To - 1 + Length <= buffer length; returns how many
    // candidates were checked.
    typedef size_t (*ScanFn)(const Finder &F, const unsigned char *Hay,
                             size_t From, size_t To, MatchSink Sink);

    // The linear streaming matcher over Hay[From, To) (the matches that
    // lie wholly inside it).
    void Linear(const unsigned char *Hay, size_t From, size_t To,
                MatchSink Sink) const;

    // A pair of the string's bytes that the starts [From, From + a sample)
    // of Hay pass so seldom that candidates pay off, set in *Out (a copy
    // of this); false when there is none.
    bool PairFromData(const unsigned char *Hay, size_t From, size_t To, size_t Cost,
                      Finder *Out) const;

    unsigned char Pat[MaxPatternLength];
    int Len;
    int I1, I2;            // offsets of the rare bytes
    unsigned char B1, B2;  // their values
    bool PairIsWhole;      // the rare bytes are the whole pattern
    KernelId Kern;
    ScanFn Scan;
    matcher Lin;           // the linear matcher's table
};

// The rank of a byte value by how common it is in ordinary files:
// 0 for the rarest, 255 for the most common.
int ByteRank(unsigned char B);

}  // namespace hexpry
