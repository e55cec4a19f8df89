// Every search kernel the processor runs, as the Win32 program picks them
// at run time, against a plain reference search: random and repetitive
// data, strings of several lengths, unaligned buffers of every length
// around the vector widths.  Run under Wine by run_wine.py; prints what
// ran and each failure, exit status 1 when there was one.
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/kernels.h"

namespace {

int Failures = 0;

void Collect(void *Ctx, size_t Offset)
{
    static_cast<std::vector<size_t> *>(Ctx)->push_back(Offset);
}

std::vector<size_t> Reference(const unsigned char *Hay, size_t Len,
                              const std::vector<unsigned char> &Pat)
{
    std::vector<size_t> Out;
    for (size_t i = 0; i + Pat.size() <= Len; i++)
        if (memcmp(Hay + i, Pat.data(), Pat.size()) == 0)
            Out.push_back(i);
    return Out;
}

void CheckOne(hexpry::KernelId K, const std::vector<unsigned char> &Data, size_t Skew,
              size_t Len, const std::vector<unsigned char> &Pat, const char *What)
{
    hexpry::Finder F(Pat.data(), int(Pat.size()), K);
    std::vector<size_t> Got;
    F.FindAll(Data.data() + Skew, Len, hexpry::MatchSink{Collect, &Got});
    if (Got != Reference(Data.data() + Skew, Len, Pat)) {
        if (Failures < 20)
            printf("%s kernel, %s, string of %zu bytes, buffer of %zu at +%zu: %zu matches, "
                   "expected %zu\n", hexpry::KernelName(K), What, Pat.size(), Len, Skew,
                   Got.size(), Reference(Data.data() + Skew, Len, Pat).size());
        Failures++;
    }
}

}  // namespace

int main()
{
    std::mt19937 Rng(20261222);
    std::vector<unsigned char> Random(1 << 16), Sparse(1 << 16, 0);
    for (unsigned char &B : Random)
        B = (unsigned char)Rng();
    for (size_t i = 0; i < Sparse.size(); i += 1 + Rng() % 97)
        Sparse[i] = (unsigned char)(Rng() % 4);   // mostly zeros, a few small bytes

    for (int k = 0; k < hexpry::KernelCount; k++) {
        hexpry::KernelId K = hexpry::KernelId(k);
        if (!hexpry::KernelAvailable(K))
            continue;
        printf("%s kernel\n", hexpry::KernelName(K));
        const size_t Lengths[] = {1, 2, 3, 4, 7, 8, 16, 31, 64, 100};
        for (size_t L : Lengths) {
            // a string that occurs: copied from the data, planted again
            std::vector<unsigned char> Data = Random;
            std::vector<unsigned char> Pat(Data.begin() + 1000, Data.begin() + 1000 + L);
            for (size_t At = 5; At + L < Data.size(); At += 4093)
                memcpy(&Data[At], Pat.data(), L);
            CheckOne(K, Data, 0, Data.size(), Pat, "random data");
            for (size_t Skew = 0; Skew < 4; Skew++)
                for (size_t Len = 0; Len < 200; Len++)
                    CheckOne(K, Data, 1000 - 40 + Skew, Len, Pat, "short buffers");
            // a string of zeros and small bytes in mostly-zero data, where
            // candidates fail often and overlapping matches abound
            std::vector<unsigned char> Zeros(L, 0);
            CheckOne(K, Sparse, 0, Sparse.size(), Zeros, "zeros");
            std::vector<unsigned char> Small(Sparse.begin() + 300, Sparse.begin() + 300 + L);
            CheckOne(K, Sparse, 1, Sparse.size() - 1, Small, "sparse data");
        }
    }
    printf("best kernel: %s\n", hexpry::KernelName(hexpry::BestKernel()));
    if (Failures == 0)
        printf("search kernels: all checks passed\n");
    return Failures != 0;
}
