// output.h - standard output in large writes.  The engine writes its
// reports through one of these, never through stdio.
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
    // Write what is staged.  Staged bytes also go out whenever they fill
    // the buffer.  After a failed write nothing more is written.
    void Flush();
    bool Failed() const { return Broken.load(std::memory_order_acquire); }
    bool Empty() const { return Used == 0; }

private:
    void WriteFull();
    void Write(const void *Data, size_t Len);
    char *Buf = nullptr;
    size_t Size = 0;
    size_t Used = 0;
    char Small[32];  // Room when there is no buffer
    bool ErasesStatus = false;
    std::atomic<bool> Broken{false};
};

}  // namespace hexpry
