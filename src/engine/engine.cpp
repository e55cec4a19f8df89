// engine.cpp - the engine: making and ending it, the walker's side
// (handing files over, or scanning them itself while there are no
// workers), and the workers' side (taking a file, opening it within the
// descriptor budget, reading it the way chosen for it, and publishing
// its report for the writer).
#include "engine.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "kernels/kernels.h"
#include "messages.h"
#include "progress.h"
#include "reporters.h"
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

Engine::Engine()
    : Tun(Tuning()),
      Test(Testing()),
      Rules(RulesOf(Tun, Test)),
      Wr(R, Bud, Out),
      Ranges(Tun, Test, R, Bud, Wr, Out, Workers_)
{
}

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
    Fetch.Init(R, FetchStage::Fitted(Tun.FetchDepth, Tun.ColdListers, Limit, UseGate, Space,
                                      Tun.FetchBytes, Test.FetchAlways));
    Own.Tag = sys::ThreadTag();
    MaxOpeners = Tun.Openers >= 0 ? Tun.Openers : sys::ConcurrentOpeners();
    Wr.SetCutter(RangeScan::CutFn, &Ranges);
    if (!Wr.Start(tune::WorkerStack))
        return;
    // from here the writer ends the run when an interrupt comes
    sys::HoldInterrupts();
    Holds = true;
    Workers = Workers_.Start(Buffers, Pool::Jobs{this, BeginFn, WorkFn, HasWorkFn}, tune::WorkerStack);
    Ranges.Start(Workers, UseGate ? &Fds : nullptr);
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
    Fetch.Stop();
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
    Own.DropCopy();
    for (int i = 0; i < Buffers; i++)
        delete[] Theirs[i].Buf;
    delete[] Theirs;
    delete[] Own.Buf;
    delete[] HeldPath;
}

void Engine::Submit(const char *Path, const Finder &F)
{
    // where the walk found it is the platform's to say now, before the
    // walk moves on to the next file
    sys::Where Found = sys::TakeFound(Path);
    Submitted++;
    // A few small files are scanned on this thread at once: starting the
    // pool costs more than they do.  Past that, or at a file large enough
    // to share out, the workers start and take the rest.
    if (Workers == 0 && !PoolTried && InlineLong())
        StartPool();
    if (Workers == 0 && PoolTried) {
        // this thread scans every file: the first waits for the next one
        // or the walk's end, so that the progress line of a run over one
        // file shows its share done, as where the pool scans it
        if (Submitted == 1 && HoldFirst(Path, Found, F))
            return;
        ScanHeld();
    }
    Hand(Path, Found, F);
}

bool Engine::HoldFirst(const char *Path, sys::Where Found, const Finder &F)
{
    size_t Len = strlen(Path);
    HeldPath = new (std::nothrow) char[Len + 1];
    if (HeldPath == nullptr)
        return false;
    memcpy(HeldPath, Path, Len + 1);
    HeldFinder = &F;
    HeldFound = Found;
    return true;
}

void Engine::ScanHeld()
{
    if (HeldPath == nullptr)
        return;
    Hand(HeldPath, HeldFound, *HeldFinder);
    delete[] HeldPath;
    HeldPath = nullptr;
}

void Engine::Hand(const char *Path, sys::Where Found, const Finder &F)
{
    while (Workers == 0) {
        // the output is this thread's while it scans; between files an
        // interrupt writes what is staged and ends the run at once
        sys::HoldInterrupts();
        bool Scanned = ScanInline(Path, Found, F, !PoolTried);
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
        Fetch.Feed();
        if (!RunOne(Own))
            Wr.WaitProgress(W);
    }
    uint64_t Seq = R.Push(Path, Len, &F, PublishFenced(Terminal, UseGate), Found);
    Wr.Poke(KeyOf(Seq, 0));
    Fetch.Feed();
    if (OpenersFree())
        Workers_.NudgeForOne();
}

void Engine::Flush()
{
    // the walk is over: when it found one file, its size is the total
    if (Submitted == 1)
        Pace().OnlyFile();
    ScanHeld();
    if (Workers == 0)
        return;
    while (R.Written() < R.Published()) {
        uint64_t W = R.Written();
        Fetch.Feed();
        if (!RunOne(Own))
            Wr.WaitProgress(W);
    }
}

// How File is to be read by Who: the cache is probed, and the workers
// looked at, only where the choice turns on them.
ReadWay Engine::ChooseFor(const sys::File &File, Scanners Who)
{
    struct Ctx {
        Engine *E;
        const sys::File *F;
    } C = {this, &File};
    ReadFacts Facts;
    Facts.Sized = File.Sized;
    Facts.Size = File.Size;
    Facts.Device = File.Device;
    Facts.Who = Who;
    Facts.Cached = [](void *P) { return sys::MostlyCached(*static_cast<Ctx *>(P)->F); };
    Facts.HelpAtHand = [](void *P) {
        Engine *E = static_cast<Ctx *>(P)->E;
        return E->Workers_.Sleeping() > 0 || !E->R.Untaken();
    };
    Facts.Ctx = &C;
    return ChooseRead(Facts, Rules);
}

// One usable CPU, or the first few files: scan in the walker's thread
// and write at once.
bool Engine::ScanInline(const char *Path, sys::Where Found, const Finder &F, bool MayHandOver)
{
    sys::File File;
    File.Found = Found;
    sys::OpenResult Res;
    do
        Res = sys::OpenForScan(Path, &File);
    while (Res == sys::OpenResult::NoDescriptor && sys::AwaitDescriptor());
    if (Res != sys::OpenResult::Ok) {
        if (Res != sys::OpenResult::Skipped)
            Out.PutMessage(MSG_OPEN_FAILED, Path);
        return true;
    }
    if (Submitted == 1 && File.Sized)
        Pace().FirstSize(File.Size);
    ReadWay Way = ChooseFor(File, MayHandOver ? Scanners::BeforePool : Scanners::Alone);
    if (Way == ReadWay::HandOver) {
        sys::PutBack(File);
        return false;
    }
    DirectReporter Rep(Out, Path);
    ScanEnd E = ScanAlone(Way, F, File, Own.Buf, Rep);
    sys::Close(File);
    if (E == ScanEnd::Error)
        Out.PutMessage(MSG_READ_FAILED, Path);
    if (Terminal)
        Out.Flush();
    return true;
}

// A file scanned by the walker's thread alone, the way chosen for it.
ScanEnd Engine::ScanAlone(ReadWay Way, const Finder &F, const sys::File &File,
                          unsigned char *Buf, Reporter &Rep)
{
    if (Way == ReadWay::InOrder)
        return ScanStream(F, File, Buf, Tun.ReadBlock, Rep, DropStep(File, Tun));
    sys::View V;
    if (Way == ReadWay::Mapped && sys::MapWhole(File, &V)) {
        ScanEnd E = ScanEnd::Error;
        const bool Pays = MapPays(V, Test);
        if (Pays)
            E = ScanMapped(F, File, V, Tun.MapChunk, Tun.MapSparse, Buf, Tun.ReadBlock, Rep);
        sys::Unmap(V);
        if (Pays)
            return E;
    }
    return ScanWhole(F, File, Buf, Tun.ReadBlock, Rep);
}

void Engine::BeginFn(void *Ctx, int Index)
{
    Engine *E = static_cast<Engine *>(Ctx);
    Scratch &S = E->Theirs[Index];
    S.Tag = sys::ThreadTag();
}

// A worker that has opened a few files takes a descriptor table and
// credentials of its own, so that its opens and closes stop sharing a
// lock and a count with every other thread.  Taking them costs as much as
// a few opens, so a worker that is woken for a file or two never does.
// Called between files, while S holds none.
void Engine::OwnCopies(Scratch &S)
{
    S.Isolated = true;
    S.Private = OwnTables && sys::OwnDescriptorTable();
    sys::OwnCredentials();
}

bool Engine::WorkFn(void *Ctx, int Index)
{
    Engine *E = static_cast<Engine *>(Ctx);
    return E->RunOne(E->Theirs[Index], true);
}

bool Engine::HasWorkFn(void *Ctx)
{
    Engine *E = static_cast<Engine *>(Ctx);
    return (E->R.Untaken() && E->OpenersFree()) || E->Ranges.HasRanges();
}

// One piece of work: a range of a file being split comes first, as that
// file comes first in the walker's order; then the next new file, when
// the threads opening files are not as many as may be.  A thread that
// has scanned a file looks again, so a file left untaken while the
// openers were all busy is taken by the first of them to finish.  Where
// openers are counted, a worker (Stay) keeps its place among them from
// file to file while files are waiting: given up between two files, the
// place would go to a sleeper woken for it, and the worker would sleep.
bool Engine::RunOne(Scratch &S, bool Stay)
{
    if (Ranges.MayHaveRanges() && Ranges.HelpOne(S))
        return true;
    S.DropCopy();
    if (MaxOpeners > 0 && Opening.fetch_add(1, std::memory_order_seq_cst) >= MaxOpeners) {
        Opening.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    bool Took = false;
    uint64_t Seq;
    while (R.Take(&Seq)) {
        Took = true;
        if (!S.Isolated && &S != &Own && ++S.Opened > Tun.SharedOpens)
            OwnCopies(S);
        ScanFile(Seq, S);
        if (!Stay || MaxOpeners == 0 || Ranges.MayHaveRanges())
            break;
    }
    if (MaxOpeners > 0)
        Opening.fetch_sub(1, std::memory_order_seq_cst);
    return Took;
}

// Open Path, waiting for a descriptor when the budget or the system has
// none: running out of them is a wait, never an unopenable file.
sys::OpenResult Engine::OpenFile(uint64_t Seq, const char *Path, sys::File *F)
{
    if (UseGate)
        Fds.Acquire(Seq);
    sys::OpenResult Res;
    // descriptors come free as other files are closed and the walk moves
    // on; only when the run holds none is the file unopenable
    while ((Res = sys::OpenForScan(Path, F)) == sys::OpenResult::NoDescriptor)
        if (!sys::AwaitDescriptor())
            break;
    if (Res != sys::OpenResult::Ok && UseGate)
        Fds.Release();
    return Res;
}

void Engine::CloseFile(sys::File &F)
{
    sys::Close(F);
    if (UseGate)
        Fds.Release();
}

// A worker's file: opened, read the way chosen for it, and its report
// published; a file in ranges is published by the range scan.
void Engine::ScanFile(uint64_t Seq, Scratch &S)
{
    Ring::Output &O = R.Out(Seq);
    const char *Path = R.Path(Seq);
    const Finder &F = *R.FinderOf(Seq);
    if (Out.Failed() || Wr.Halting()) {
        // nothing more can be written: the file is passed over unread, so
        // the queue drains at once and the run ends
        Publish(O.Whole, Outcome::Ok);
        Wr.Poke(KeyOf(Seq, 0));
        return;
    }
    sys::File File;
    File.Found = R.FoundOf(Seq);
    sys::OpenResult Opened = OpenFile(Seq, Path, &File);
    if (Opened != sys::OpenResult::Ok) {
        Publish(O.Whole, Opened == sys::OpenResult::Skipped ? Outcome::Ok : Outcome::OpenFailed);
        Wr.Poke(KeyOf(Seq, 0));
        return;
    }
    if (Seq == 0 && File.Sized)
        Pace().FirstSize(File.Size);
    ReadWay Way = ChooseFor(File, Scanners::Pool);
    if (Way == ReadWay::InOrder) {
        // one stream from the device; the other workers take other files
        PartReporter Rep(Bud, O.Whole, KeyOf(Seq, 0), nullptr, Wr);
        ScanEnd E = ScanStream(F, File, S.Buf, Tun.ReadBlock, Rep, DropStep(File, Tun));
        Rep.Finish();
        CloseFile(File);
        Publish(O.Whole, OutcomeOf(E, Rep));
        Wr.Poke(KeyOf(Seq, 0));
        return;
    }
    if (Way == ReadWay::Ranges || Way == ReadWay::MappedRanges) {
        sys::View V;
        bool Mapped = Way == ReadWay::MappedRanges && sys::MapWhole(File, &V);
        SplitFile *Sp = Ranges.Split(Seq, File, Mapped ? &V : nullptr, 0, S);
        if (Sp != nullptr) {
            Ranges.ScanAll(Sp, Outcome::Ok, S);
            return;
        }
        if (Mapped)
            sys::Unmap(V);
    }
    // read whole; what is left of it is shared out if workers fall idle
    // meanwhile
    PartReporter Rep(Bud, O.Whole, KeyOf(Seq, 0), nullptr, Wr);
    const HandOffProbe Probe{WantsHelpFn, this};
    uint64_t Rest = 0;
    ScanEnd E = ScanWhole(F, File, S.Buf, Tun.ReadBlock, Rep, &Probe, &Rest);
    SplitFile *Sp = nullptr;
    if (E == ScanEnd::HandedOff) {
        sys::View V;
        bool Mapped = MapRanges(File.Size, Rules) && sys::MapWhole(File, &V);
        Sp = Ranges.Split(Seq, File, Mapped ? &V : nullptr, Rest, S);
        if (Sp == nullptr) {
            if (Mapped)
                sys::Unmap(V);
            E = ScanRange(F, File, Rest, UINT64_MAX, S.Buf, Tun.ReadBlock, Rep, nullptr);
        }
    }
    Rep.Finish();
    if (Sp != nullptr) {
        Ranges.ScanAll(Sp, OutcomeOf(ScanEnd::End, Rep), S);
        return;
    }
    CloseFile(File);
    Publish(O.Whole, E == ScanEnd::Error ? Outcome::ReadFailed : OutcomeOf(E, Rep));
    Wr.Poke(KeyOf(Seq, 0));
}

// Asked after each block of a file read whole: share out the rest?
bool Engine::WantsHelpFn(void *Ctx, uint64_t Left)
{
    Engine *E = static_cast<Engine *>(Ctx);
    return ShareRest(Left, E->Workers_.Sleeping() > 0, E->Rules);
}

}  // namespace hexpry
