// output.h - standard output in large writes.  The engine writes its
// reports through one of these, never through stdio.
//
// Once an interrupt has come, what is still written is bounded: at most
// InterruptAllowance bytes from the signal on, cut at a line end, so that
// a slow reader holds the end of the run back by a second or so rather
// than by everything found.  Where a write may wait for a reader, writes
// go out in pieces of at most WritePiece, which bounds what a write begun
// before the signal adds; a file takes them whole (a write per piece
// costs it half as much time again in the system).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hexpry {

class Output {
public:
    // Stage up to Size bytes between writes; with no memory for that,
    // every piece is written as it comes.
    void Init(size_t Size);
    // Standard output is the terminal of the progress line, which is
    // erased before each write (and drawn again later).
    void ShareTerminal(bool Shared) { ErasesStatus = Shared; }
    ~Output();

    void Put(const void *Data, size_t Len);
    void PutText(const char *Text);
    // "\n" Path "\n": the line that opens a file's report.
    void PutHeader(const char *Path);
    // Text then Path and a line feed.
    void PutMessage(const char *Text, const char *Path);
    // Room for N bytes at the end of what is staged (N at most Slack),
    // then Commit the ones used.
    char *Room(size_t N);
    void Commit(size_t N);
    enum { Slack = 32 };
    enum : size_t { InterruptAllowance = 256 << 10, WritePiece = 64 << 10 };
    // Write what is staged.  Staged bytes also go out whenever they fill
    // the buffer.  After a failed write nothing more is written.
    void Flush();
    bool Failed() const { return Broken.load(std::memory_order_acquire); }
    // An interrupt's allowance is spent: nothing more is written, and what
    // was written ends at a line end.
    bool Cut() const { return Spent; }
    bool Empty() const { return Used == 0; }

private:
    void WriteFull();
    size_t Write(const char *Data, size_t Len);
    size_t Allowed(const char *Data, size_t Len);
    void Drop(size_t N);
    char *Buf = nullptr;
    size_t Size = 0;
    size_t Used = 0;
    char Small[32];  // Room when there is no buffer
    bool ErasesStatus = false;
    // bytes an interrupt still lets out (NoLimit: none has come)
    enum : size_t { NoLimit = ~size_t(0) };
    size_t Left = NoLimit;
    size_t Piece = NoLimit;  // the most one write sends
    bool Spent = false;
    std::atomic<bool> Broken{false};
};

}  // namespace hexpry
