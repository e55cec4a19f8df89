// avx2.cpp - the vector kernel with 32-byte AVX2 vectors.  The only file
// built for AVX2 (-mavx2); called only where the processor has it.
#include "candidates.h"

#ifdef HEXPRY_X86

#include <immintrin.h>

#include "vecscan.h"

namespace hexpry {

namespace {

struct Avx2 {
    typedef __m256i V;
    enum { Width = 32 };
    static V Splat(unsigned char B) { return _mm256_set1_epi8(char(B)); }
    static V Load(const unsigned char *P)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(P));
    }
    static V Eq(V A, V B) { return _mm256_cmpeq_epi8(A, B); }
    static V And(V A, V B) { return _mm256_and_si256(A, B); }
    static V Or(V A, V B) { return _mm256_or_si256(A, B); }
    static unsigned Mask(V A) { return unsigned(_mm256_movemask_epi8(A)); }
    static bool None(V A) { return _mm256_testz_si256(A, A) != 0; }
};

}  // namespace

size_t ScanAvx2(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink)
{
    return ScanWith<Avx2>(F, Hay, From, To, Sink);
}

}  // namespace hexpry

#endif
