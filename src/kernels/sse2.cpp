// sse2.cpp - the vector kernel with 16-byte SSE2 vectors.
#include "candidates.h"

#ifdef HEXPRY_X86

#include <emmintrin.h>

#include "vecscan.h"

namespace hexpry {

namespace {

// Plugs 16-byte SSE2 operations into ScanWith to make the kernel entry a Finder calls through
// Scan. Loads are unaligned because a start offset plus a rare byte's index can fall anywhere.
struct Sse2 {
    typedef __m128i V;
    enum { Width = 16 };
    static V Splat(unsigned char B) { return _mm_set1_epi8(char(B)); }
    static V Load(const unsigned char *P)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(P));
    }
    static V Eq(V A, V B) { return _mm_cmpeq_epi8(A, B); }
    static V And(V A, V B) { return _mm_and_si128(A, B); }
    static V Or(V A, V B) { return _mm_or_si128(A, B); }
    // Only the low 16 bits can be set, so ScanVectors can shift and join several masks without
    // overlap.
    static unsigned Mask(V A) { return unsigned(_mm_movemask_epi8(A)); }
    static bool None(V A) { return _mm_movemask_epi8(A) == 0; }
};

}  // namespace

size_t ScanSse2(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink)
{
    return ScanWith<Sse2>(F, Hay, From, To, Sink);
}

}  // namespace hexpry

#endif
