// engine.cpp - making and ending the engine, and the walker's side.
#include "engine.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "kernels/kernels.h"
#include "progress.h"
#include "scan.h"

namespace hexpry {

using tune::ReportRoomShare;
using tune::ThreadOverhead;
using tune::ThreadRoomShare;

// A read buffer, the walker's first; a test may say how many there are
// to be had before memory runs out.
unsigned char *Engine::NewBuffer()
{
    int &Left = Testing().Buffers;
    if (Left == 0)
        return nullptr;
    unsigned char *B = new (std::nothrow) unsigned char[Tun.ReadBlock + CarryRoom];
    if (B != nullptr && Left > 0)
        Left--;
    return B;
}

Engine::Engine() : Tun(Tuning()), Test(Testing()), Wr(R, Bud, Out) {}

bool Engine::Init()
{
    Own.Buf = NewBuffer();
    if (Own.Buf == nullptr)
        return false;
    Out.Init(Tun.OutputBytes);
    Pace().Start();
    Pace().BeginSegment();
    Out.ShareTerminal(sys::StatusLine() == sys::StatusShared);
    sys::OnInterrupt(FinalFn, this);
    Terminal = sys::OutputIsTerminal();
    Wr.SetTerminal(Terminal);
    int Threads = Tun.Threads > 0 ? Tun.Threads : sys::UsableCpus();
    // the walker's thread walks (and helps when the window is full); the
    // writer mostly sleeps; the rest scan
    Wanted = Threads - 1;
    PoolTried = Wanted < 1;
    return true;
}

// The workers and the writer, made when there is work for them: until
// then the walker's thread scans the files itself.  Tried once; without
// them the engine goes on scanning on the walker's thread.
void Engine::StartPool()
{
    PoolTried = true;
    int Want = Wanted;
    // Under a limit on the address space, the threads, their buffers and
    // the window of files in flight take at most a share of what is left,
    // so that the reports, the listings and the walk still find memory:
    // fewer threads (none at all when they do not fit), never a run cut
    // short.
    size_t Space = sys::AddressSpaceLeft();
    if (Space != SIZE_MAX) {
        size_t Share = Space / ThreadRoomShare;
        size_t PerThread = tune::WorkerStack + Tun.ReadBlock + CarryRoom + ThreadOverhead;
        size_t Fit = Share > Tun.PathArena ? (Share - Tun.PathArena) / PerThread : 0;
        if (Fit < size_t(Want))
            Want = int(Fit);
    }
    if (Want < 1 || !R.Init(Tun.Slots, Tun.PathArena))
        return;
    Theirs = new (std::nothrow) Scratch[Want];
    if (Theirs == nullptr)
        return;
    while (Buffers < Want && (Theirs[Buffers].Buf = NewBuffer()) != nullptr)
        Buffers++;
    if (Buffers == 0)
        return;
    size_t Reports = Tun.ReportBytes, Reserve = Tun.WriterReserve;
    if (Space != SIZE_MAX) {
        Reports = std::min(Reports, Space / ReportRoomShare);
        Reserve = std::min(Reserve, Space / ReportRoomShare / 2);
    }
    Bud.Init(Reports, Reserve);
    int Limit = Tun.Descriptors > 0 ? Tun.Descriptors : sys::DescriptorBudget();
    Fds.Init(Limit);
    UseGate = Limit < 4 * (Buffers + 2);
    if (UseGate)
        Wr.SetGate(&Fds);
    // tables of their own make the descriptor limit each worker's, which
    // the gate counts for the process: under a tight limit they share one
    OwnTables = !UseGate && Tun.OwnTables;
    Own.Tag = sys::ThreadTag();
    MaxOpeners = Tun.Openers >= 0 ? Tun.Openers : sys::ConcurrentOpeners();
    Wr.SetCutter(CutFn, this);
    if (!Wr.Start(tune::WorkerStack))
        return;
    // from here the writer ends the run when an interrupt comes
    sys::HoldInterrupts();
    Holds = true;
    Workers = Workers_.Start(Buffers, Pool::Jobs{this, BeginFn, WorkFn, HasWorkFn}, tune::WorkerStack);
    if (Workers == 0) {
        Wr.Stop();
        Holds = false;
        sys::ReleaseInterrupts();
    }
}

// Whether the walker's thread has been scanning on its own for long
// enough that the pool would pay for itself; the clock starts at the
// engine's first file.
bool Engine::InlineLong()
{
    if (Tun.InlineMicros <= 0)
        return true;
    auto Now = std::chrono::steady_clock::now();
    if (!InlineClock) {
        InlineClock = true;
        InlineSince = Now;
        return false;
    }
    return Now - InlineSince >= std::chrono::microseconds(Tun.InlineMicros);
}

// An interrupt while no thread of the engine writes: what is staged is
// the rest of the output.
void Engine::FinalFn(void *Ctx)
{
    static_cast<Engine *>(Ctx)->Out.Flush();
    Pace().Erase();
}

bool Engine::Finish()
{
    Flush();
    if (Workers > 0) {
        Wr.Stop();
        Workers_.Stop();
        Workers = 0;
    }
    Out.Flush();
    Pace().Erase();
    if (Holds) {
        Holds = false;
        sys::ReleaseInterrupts();  // ends the run if an interrupt came
    }
    return !Out.Failed();
}

Engine::~Engine()
{
    Finish();
    sys::HoldInterrupts();
    sys::OnInterrupt(nullptr, nullptr);
    sys::ReleaseInterrupts();
    DropCopy(Own);
    for (int i = 0; i < Buffers; i++)
        delete[] Theirs[i].Buf;
    delete[] Theirs;
    delete[] Own.Buf;
}

void Engine::Submit(const char *Path, const Finder &F)
{
    Submitted++;
    // A few small files are scanned on this thread at once: starting the
    // pool costs more than they do.  Past that, or at a file large enough
    // to share out, the workers start and take the rest.
    if (Workers == 0 && !PoolTried && InlineLong())
        StartPool();
    while (Workers == 0) {
        // the output is this thread's while it scans; between files an
        // interrupt writes what is staged and ends the run at once
        sys::HoldInterrupts();
        bool Scanned = ScanInline(Path, F, !PoolTried);
        if (Scanned) {
            Pace().FileDone();
            Pace().Tend(Out);
        }
        sys::ReleaseInterrupts();
        if (Scanned)
            return;
        StartPool();  // once: without a pool the next turn scans it here
    }
    if (Wr.Halting())
        return;  // the writer is ending the run
    size_t Len = strlen(Path);
    while (!R.HasRoom(Len)) {
        // the window is full: scan a file here, or wait for the writer
        uint64_t W = R.Written();
        if (!RunOne(Own))
            Wr.WaitProgress(W);
    }
    uint64_t Seq = R.Push(Path, Len, &F, PublishFenced(Terminal, UseGate));
    Wr.Poke(KeyOf(Seq, 0));
    if (OpenersFree())
        Workers_.Nudge();
}

void Engine::Flush()
{
    if (Workers == 0)
        return;
    // the walk is over: when it found one file, its size is the total
    if (Submitted == 1)
        Pace().OnlyFile();
    while (R.Written() < R.Published()) {
        uint64_t W = R.Written();
        if (!RunOne(Own))
            Wr.WaitProgress(W);
    }
}

}  // namespace hexpry
