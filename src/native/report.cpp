// report.cpp - report lines, formatted two digits at a time.
#include "report.h"

#include <cstring>

namespace hexpry {

namespace {

// The two hex digits of every byte value.
struct DigitPairs {
    char Text[512];
    DigitPairs()
    {
        static const char Hex[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; i++) {
            Text[2 * i] = Hex[i >> 4];
            Text[2 * i + 1] = Hex[i & 15];
        }
    }
};
const DigitPairs Pairs;

}  // namespace

size_t FormatOffset(char *Out, uint64_t Offset)
{
    if (Offset <= 0xFFFFFFFFu) {
        uint32_t V = uint32_t(Offset);
        memcpy(Out, Pairs.Text + 2 * (V >> 24), 2);
        memcpy(Out + 2, Pairs.Text + 2 * ((V >> 16) & 255), 2);
        memcpy(Out + 4, Pairs.Text + 2 * ((V >> 8) & 255), 2);
        memcpy(Out + 6, Pairs.Text + 2 * (V & 255), 2);
        Out[8] = '\n';
        return 9;
    }
    int Digits = (64 - __builtin_clzll(Offset) + 3) / 4;
    for (int i = Digits - 1; i >= 0; i--) {
        Out[i] = "0123456789ABCDEF"[Offset & 15];
        Offset >>= 4;
    }
    Out[Digits] = '\n';
    return size_t(Digits) + 1;
}

ReportSink::ReportSink() {}

void ReportSink::OnMatch(void *Ctx, size_t Pos)
{
    ReportSink *R = static_cast<ReportSink *>(Ctx);
    if (R->Used + 17 > R->Block.size()) {
        if (R->Block.size() >= BlockSize) {
            R->Block.resize(R->Used);
            R->Deliver(R->Block);
            R->Used = 0;
        }
        // a block starts small, so that a scan with a few matches holds
        // little, and grows to its full size as they come
        size_t Size = R->Block.size() * 2;
        R->Block.resize(Size < 1024 ? 1024 : Size > BlockSize ? size_t(BlockSize) : Size);
    }
    R->Used += FormatOffset(R->Block.data() + R->Used, R->Base + Pos);
    R->Count++;
}

void ReportSink::Finish()
{
    if (Used == 0)
        return;
    Block.resize(Used);
    Deliver(Block);
    Block.clear();
    Used = 0;
}

}  // namespace hexpry
