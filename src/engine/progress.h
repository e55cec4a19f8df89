// progress.h - the run's pace keeping: staged output goes out a fraction
// of a second after it was staged, a reader that has left is noticed
// without a write, and, on a terminal, a progress line is kept on
// standard error: bytes scanned, files done, the rate, and the share
// done and the time left when the total is known.
//
// One for the process (each engine of a run adds to the same counts).
// Tend and Draw are called by the thread that writes the output; the
// counts of bytes come from the scanning threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace hexpry {

class Output;

class Progress {
public:
    // Where the line may be shown (sys::StatusLine), found at the first
    // engine of the run, when the run's clock starts too.
    void Start();
    bool Counting() const { return Mode != 0; }

    // The scanning threads: N more bytes scanned.
    void AddBytes(uint64_t N)
    {
        if (Mode != 0)
            Bytes.fetch_add(N, std::memory_order_relaxed);
    }
    // The writing thread: one more file done.
    void FileDone() { Files++; }
    // An engine begins (its bytes are counted from here); the size of its
    // first file is known; the walk found no other file.  The total is
    // known once both are.
    void BeginSegment();
    void FirstSize(uint64_t Bytes) { Total.store(Bytes, std::memory_order_relaxed); }
    void OnlyFile() { Single.store(true, std::memory_order_relaxed); }

    // The writing thread, as often as it likes: a few times a second,
    // write what O has staged, check on the reader and redraw the line.
    void Tend(Output &O)
    {
        uint64_t Now = NowMs();
        if (Now >= NextTend)
            Tick(O, Now);
    }
    // Take the line away (before the process ends, or before output).
    void Erase();

private:
    static uint64_t NowMs();
    void Tick(Output &O, uint64_t Now);
    void Draw(uint64_t Now);

    int Mode = 0;
    uint64_t Began = 0;
    uint64_t NextTend = 0;
    uint64_t NextDraw = 0;
    uint64_t Files = 0;
    uint64_t SegmentFrom = 0;  // Bytes when this engine began
    std::atomic<uint64_t> Bytes{0};
    std::atomic<uint64_t> Total{0};
    std::atomic<bool> Single{false};
};

// The process's one.
Progress &Pace();

}  // namespace hexpry
