// vecscan.h - the vector kernel, written once over the vector width.
// Internal to the kernels: sse2.cpp and avx2.cpp each instantiate it with
// the operations of their instruction set, in a file built for that set.
//
// A Vec supplies
//   typedef ... V;  enum { Width = bytes per vector (16 or 32) };
//   V Splat(unsigned char), V Load(const unsigned char *),
//   V Eq(V, V), V And(V, V), V Or(V, V),
//   unsigned Mask(V)    one bit per byte lane, lowest lane first,
//   bool None(V)        no lane is set.
#pragma once

#include "candidates.h"

namespace hexpry {

namespace {

// The candidates starting in [From, To): four vectors of start offsets
// per step, compared at the first rare byte (and at the second unless
// Single), then vector by vector, then one by one.
template <class Vec, bool Single>
size_t ScanVectors(const Finder &F, const unsigned char *Hay, size_t From,
                   size_t To, MatchSink Sink)
{
    typedef typename Vec::V V;
    enum { W = Vec::Width, Step = 4 * W, PerMask = int(8 * sizeof(MaskWord)) / W };
    size_t Checked = 0;
    size_t P = From;
    const V V1 = Vec::Splat(F.B1);
    const V V2 = Vec::Splat(F.B2);
    const unsigned char *H1 = Hay + F.I1;
    const unsigned char *H2 = Hay + F.I2;
    for (; P + Step <= To; P += Step) {
        V M[4];
        for (int k = 0; k < 4; k++) {
            M[k] = Vec::Eq(Vec::Load(H1 + P + W * k), V1);
            if (!Single)
                M[k] = Vec::And(M[k], Vec::Eq(Vec::Load(H2 + P + W * k), V2));
        }
        if (Vec::None(Vec::Or(Vec::Or(M[0], M[1]), Vec::Or(M[2], M[3]))))
            continue;
        // the lane bits of PerMask vectors make one mask word
        for (int g = 0; g < 4; g += PerMask) {
            MaskWord Mask = 0;
            for (int j = 0; j < PerMask; j++)
                Mask |= MaskWord(Vec::Mask(M[g + j])) << (W * j);
            Checked += ReportMask(F, Hay, P + size_t(W * g), Mask, Sink);
        }
    }
    for (; P + W <= To; P += W) {
        V M = Vec::Eq(Vec::Load(H1 + P), V1);
        if (!Single)
            M = Vec::And(M, Vec::Eq(Vec::Load(H2 + P), V2));
        Checked += ReportMask(F, Hay, P, Vec::Mask(M), Sink);
    }
    return Checked + ScanTail(F, Hay, P, To, Sink);
}

// The kernel entry (Finder::ScanFn) for Vec: one rare byte or two.
template <class Vec>
size_t ScanWith(const Finder &F, const unsigned char *Hay, size_t From,
                size_t To, MatchSink Sink)
{
    return F.I1 == F.I2 ? ScanVectors<Vec, true>(F, Hay, From, To, Sink)
                        : ScanVectors<Vec, false>(F, Hay, From, To, Sink);
}

}  // namespace

}  // namespace hexpry
