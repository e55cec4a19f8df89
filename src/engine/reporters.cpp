// reporters.cpp - report blocks for the writer, or lines straight out.
#include "reporters.h"

#include "budget.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "writer.h"

namespace hexpry {

PartReporter::PartReporter(Budget &B, Part &P, PartKey Key,
                           const std::atomic<bool> *Abandoned, Writer &W)
    : Reporter(OnMatch, OnBlock), Bud(B), P(P), Key(Key), Abandoned(Abandoned), W(W)
{
}

// Hand the block being filled to the writer, after the part's others.
void PartReporter::Link()
{
    if (Last == nullptr)
        P.First.store(Cur, std::memory_order_seq_cst);
    else
        Last->Next.store(Cur, std::memory_order_seq_cst);
    Last = Cur;
    Cur = nullptr;
}

void PartReporter::NextBlock()
{
    if (Cur != nullptr) {
        Link();
        W.Poke(Key);
    }
    Since = 0;  // the next block's lines are new
    // blocks start small, so that a part with a few matches holds little,
    // and grow as the matches come
    size_t Cap = NextCap < Bud.MaxBlock() ? NextCap : Bud.MaxBlock();
    Cur = Bud.Get(Cap, Key, Abandoned);
    if (NextCap < tune::MaxReportBlock)
        NextCap *= 4;
    if (Cur == nullptr) {
        Gone = true;
        Starved = !(Abandoned != nullptr && Abandoned->load(std::memory_order_acquire));
    }
}

void PartReporter::OnMatch(void *Ctx, size_t Pos)
{
    PartReporter *R = static_cast<PartReporter *>(Ctx);
    if (R->Gone)
        return;
    if (R->Cur == nullptr || R->Cur->Len + 17 > R->Cur->Cap) {
        R->NextBlock();
        if (R->Gone)
            return;
    }
    R->Cur->Len += uint32_t(msgFormatOffset(R->Cur->Data + R->Cur->Len, R->Base + Pos));
}

// Lines held in a block that is not full are handed on once they have
// waited a tenth of a second, so that a long scan's offsets reach the
// output as they are found; a block fills in far less time when the
// matches are many.
bool PartReporter::OnBlock(void *Ctx, size_t Bytes)
{
    PartReporter *R = static_cast<PartReporter *>(Ctx);
    Pace().AddBytes(Bytes);
    if (R->Cur != nullptr && R->Cur->Len != 0) {
        uint64_t Now = sys::NowMs() + 1;
        if (R->Since == 0) {
            R->Since = Now;
        } else if (Now - R->Since >= uint64_t(tune::LineHoldMs)) {
            R->Link();
            R->W.Poke(R->Key);
            R->Since = 0;
        }
    }
    return !R->W.Halts(R->Key);
}

void PartReporter::Finish()
{
    if (Cur == nullptr)
        return;
    if (Cur->Len == 0 || Gone) {
        Bud.Drop(Cur);
        Cur = nullptr;
    } else {
        Link();
    }
}

void Publish(Part &P, Outcome Res)
{
    P.Result = Res;
    P.Done.store(1, std::memory_order_seq_cst);
}

Outcome OutcomeOf(ScanEnd E, const PartReporter &Rep)
{
    if (E == ScanEnd::Error)
        return Outcome::ReadFailed;
    if (E == ScanEnd::Short)
        return Outcome::CutShort;
    if (E == ScanEnd::Stopped)
        return Outcome::Ok;  // abandoned: the writer drops it anyway
    return Rep.OutOfMemory() ? Outcome::NoMemory : Outcome::Ok;
}

DirectReporter::DirectReporter(Output &O, const char *Path)
    : Reporter(OnMatch, OnBlock), O(O), Path(Path)
{
}

void DirectReporter::OnMatch(void *Ctx, size_t Pos)
{
    DirectReporter *R = static_cast<DirectReporter *>(Ctx);
    if (!R->HeaderDone) {
        R->O.PutHeader(R->Path);
        R->HeaderDone = true;
    }
    R->O.Commit(size_t(msgFormatOffset(R->O.Room(MSG_OFFSET_MAX), R->Base + Pos)));
}

}  // namespace hexpry

namespace hexpry {

bool DirectReporter::OnBlock(void *Ctx, size_t Bytes)
{
    DirectReporter *R = static_cast<DirectReporter *>(Ctx);
    Pace().AddBytes(Bytes);
    Pace().Tend(R->O);
    return sys::Interrupted() == 0;
}

}  // namespace hexpry
