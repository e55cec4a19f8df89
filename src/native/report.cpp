// report.cpp - report lines collected in blocks, in the format of
// messages.h.
#include "report.h"

#include <cstring>

#include "messages.h"

namespace hexpry {

size_t FormatOffset(char *Out, uint64_t Offset)
{
    return size_t(msgFormatOffset(Out, Offset));
}

ReportSink::ReportSink() {}

void ReportSink::OnMatch(void *Ctx, size_t Pos)
{
    ReportSink *R = static_cast<ReportSink *>(Ctx);
    if (R->Used + MSG_OFFSET_MAX > R->Block.size()) {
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
