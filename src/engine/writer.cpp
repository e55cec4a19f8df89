// writer.cpp - the ordered writer thread.
#include "writer.h"

#include "budget.h"
#include "gate.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "ring.h"
#include "splits.h"
#include "tuning.h"

namespace hexpry {

bool Writer::Start(size_t StackBytes)
{
    T = sys::StartThread(Main, this, StackBytes);
    return T != nullptr;
}

void Writer::Stop()
{
    if (T == nullptr)
        return;
    {
        std::lock_guard<Mutex> G(Mu);
        Stopping.store(true, std::memory_order_seq_cst);
        Cv.NotifyOne();
    }
    sys::JoinThread(T);
    T = nullptr;
}

void Writer::Main(void *Self)
{
    static_cast<Writer *>(Self)->Run();
}

void Writer::Wake()
{
    std::lock_guard<Mutex> G(Mu);
    Cv.NotifyOne();
}

// What the writer looks after while it writes and while it waits: what
// is staged goes out by time, the reader and the progress line are seen
// to, and an interrupt turns the run to its end.
void Writer::Tend()
{
    Pace().Tend(Out);
    if (!Halting() && sys::Interrupted() != 0)
        Halt.store(true, std::memory_order_seq_cst);
}

bool Writer::HaltsPart(PartKey Key) const
{
    return RangeOf(Key) == 0 || (Key >> 24) != R.Written();
}

// Wait until C() holds; false when the run stops first.  A short spin,
// then (on a terminal) what is staged goes out and the thread sleeps until the worker
// adding to Key wakes it.  The key is up before the last look, and a
// worker that then makes C() true sees it and wakes the writer under the
// same lock, so no wake-up is lost.  A lazy wait (never on a terminal)
// shows a key that no worker wakes and looks again every millisecond.
// Begin: the wait is for a file to begin, which an interrupt ends (false).
template <class Cond>
bool Writer::WaitUntil(PartKey Key, Cond C, bool Lazy, bool Begin)
{
    // on a terminal the wait ends on the worker's poke, not a nap; where
    // descriptors are scarce, files are opened as the writer comes to
    // them, so it is woken for each rather than napping.  Either way the
    // walker publishes with a fence (PublishFenced), which is what makes
    // sleeping until poked safe.
    Lazy = Lazy && !PublishFenced(Terminal, Fds != nullptr);
    const PartKey Shown = Lazy ? Key | LazyBit : Key;
    // a sleep is cut short a few times a second for Tend
    const int NapMs = Lazy ? tune::WriterLazyNapMs : tune::TendMs;
    for (int k = 0; k < tune::WriterSpins; k++) {
        if (C())
            return true;
        sys::Relax();
    }
    if (Terminal)
        Out.Flush();  // someone is watching: show what is ready
    std::unique_lock<Mutex> L(Mu);
    for (;;) {
        WaitKey.store(Shown, std::memory_order_seq_cst);
        if (C())
            break;
        if (Stopping.load(std::memory_order_seq_cst)) {
            WaitKey.store(NoKey, std::memory_order_relaxed);
            return C();
        }
        Cv.Wait(L, NapMs);
        L.unlock();
        Tend();
        L.lock();
        // an interrupt: no new file is begun
        if (Begin && Halting() && !C())
            break;
    }
    WaitKey.store(NoKey, std::memory_order_relaxed);
    return C();
}

void Writer::WaitProgress(uint64_t Written)
{
    Wake();  // it may be napping with files ready
    std::unique_lock<Mutex> L(MainMu);
    MainWaits.store(true, std::memory_order_seq_cst);
    if (R.Written() == Written)
        MainCv.Wait(L, Backstop(tune::WalkerProgressNapMs));
    MainWaits.store(false, std::memory_order_relaxed);
}

void Writer::Run()
{
    uint64_t W = R.Written();
    for (;;) {
        Tend();
        if (!WaitUntil(KeyOf(W, 0), [&] { return R.Published() > W; }, true, true))
            break;
        WriteFile(W);
        Pace().FileDone();
        if (Halting() || Out.Cut())
            break;
        R.Release(W + 1);
        W++;
        if (MainWaits.load(std::memory_order_seq_cst)) {
            std::lock_guard<Mutex> G(MainMu);
            MainCv.NotifyOne();
        }
    }
    Out.Flush();
    if (Halting() || Out.Cut()) {
        // what was found is out (or as much as an interrupt lets out),
        // whole lines in the order of the run
        Pace().Erase();
        sys::EndByInterrupt();
    }
}

// Write the blocks of one part as they come; Drop: free them unwritten.
Outcome Writer::WritePart(Part &P, PartKey Key, const char *Path, bool *Header, bool Drop)
{
    // a file's own part is waited for lazily: it is most often a file
    // without matches; a range of a file is waited for as it comes
    Bud.WriterAt(Key);
    WaitUntil(Key, [&] {
        return P.First.load(std::memory_order_seq_cst) != nullptr ||
               P.Done.load(std::memory_order_seq_cst) != 0;
    }, RangeOf(Key) == 0);
    Block *B = P.First.load(std::memory_order_seq_cst);
    while (B != nullptr) {
        if (!Drop) {
            if (!*Header)
                Out.PutHeader(Path);
            *Header = true;
            Out.Put(B->Data, B->Len);
        }
        Bud.Written(B);
        Tend();
        if (Out.Cut())
            return Outcome::Ok;  // the run ends here, its blocks with it
        WaitUntil(Key, [&] {
            return B->Next.load(std::memory_order_seq_cst) != nullptr ||
                   P.Done.load(std::memory_order_seq_cst) != 0;
        });
        Block *Next = B->Next.load(std::memory_order_seq_cst);
        Bud.Free(B);
        B = Next;
    }
    WaitUntil(Key, [&] { return P.Done.load(std::memory_order_seq_cst) != 0; });
    if (P.Result == Outcome::NoMemory && !Drop) {
        // what was printed stands; nothing after it can be trusted
        Out.Flush();
        Pace().Erase();
        sys::End(1, Out.Failed() ? nullptr : MSG_NO_MEMORY, 0);
    }
    return P.Result;
}

void Writer::WriteFile(uint64_t Seq)
{
    Ring::Output &O = R.Out(Seq);
    const char *Path = R.Path(Seq);
    bool Header = false;
    if (Fds != nullptr)
        Fds->WriterAt(Seq);
    // the file's own part: all of a file read whole, or what was read of
    // it before the rest was split into ranges, which are published first
    Outcome Res = WritePart(O.Whole, KeyOf(Seq, 0), Path, &Header, false);
    if (Out.Cut())
        return;
    if (Res == Outcome::OpenFailed)
        Out.PutMessage(MSG_OPEN_FAILED, Path);
    else if (Res == Outcome::ReadFailed)
        Out.PutMessage(MSG_READ_FAILED, Path);
    SplitFile *S = O.Split.load(std::memory_order_seq_cst);
    if (S == nullptr)
        return;
    // a file in ranges: after a failed or cut-short range nothing more of
    // it is reported, as a sequential read would have stopped there
    bool Drop = false;
    uint64_t Cut = S->Count;
    bool CutMade = false;
    for (uint64_t r = 0; r < S->Count; r++) {
        if (Halting() && !CutMade && CutFn != nullptr) {
            Cut = CutFn(CutCtx, S);
            CutMade = true;
        }
        if (r >= Cut || Out.Cut())
            return;  // the run ends here: nothing after the prefix is written
        Res = WritePart(S->Ranges[r], KeyOf(Seq, r + 1), Path, &Header, Drop);
        if (!Drop && (Res == Outcome::ReadFailed || Res == Outcome::CutShort)) {
            if (Res == Outcome::ReadFailed)
                Out.PutMessage(MSG_READ_FAILED, Path);
            Drop = true;
            S->Abandoned.store(true, std::memory_order_seq_cst);
            Bud.WakeAll();
        }
    }
    // the opener closes the file once its last range is done
    if (Halting())
        return;
    WaitUntil(KeyOf(Seq, 0), [&] { return S->Closed.load(std::memory_order_seq_cst); });
    SplitList::Free(S);
}

}  // namespace hexpry
