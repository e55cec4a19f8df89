// output.cpp - staged writes of standard output.
#include "output.h"

#include <string.h>

#include <new>

#include "messages.h"
#include "system.h"
#include "tuning.h"

namespace hexpry {

void Output::Init(size_t Want)
{
    // whole pages at a time, so that a pipe is filled to its capacity;
    // Slack lets a line begun near the end run past it
    for (size_t S = Want; S >= tune::MinOutputBytes && Buf == nullptr; S /= 4) {
        Buf = new (std::nothrow) char[S + Slack];
        Size = Buf != nullptr ? S : 0;
    }
    if (sys::OutputWaitsForReader())
        Piece = WritePiece;
}

Output::~Output()
{
    delete[] Buf;
}

namespace {

// The last line end of the Len bytes at P, or nullptr.
const char *LastLineEnd(const char *P, size_t Len)
{
    while (Len > 0)
        if (P[--Len] == '\n')
            return P + Len;
    return nullptr;
}

}  // namespace

// How much of Data may go out now: all of it before an interrupt (in
// pieces); after one, up to the last line end within what is left of the
// allowance.  An unended line within the allowance waits for its end; a
// line that does not fit spends the allowance.
size_t Output::Allowed(const char *Data, size_t Len)
{
    if (Left == NoLimit) {
        if (sys::Interrupted() == 0)
            return Len < Piece ? Len : Piece;
        // a piece begun before the signal may have gone out after it
        Left = InterruptAllowance - (Piece < InterruptAllowance ? Piece : 0);
    }
    size_t Room = Len < Left ? Len : Left;
    const char *End = LastLineEnd(Data, Room);
    if (End == nullptr) {
        if (Len > Left)
            Spent = true;
        return 0;
    }
    return size_t(End - Data) + 1;
}

// Write what may go out of Data to standard output, unless a write has
// failed (the run is ended by the engine's owner, which sees Failed) or an
// interrupt's allowance is spent; returns the bytes written.
size_t Output::Write(const char *Data, size_t Len)
{
    if (Len == 0 || Failed() || Spent)
        return 0;
    if (ErasesStatus)
        sys::ShowStatus("");
    size_t Done = 0;
    while (Done < Len && !Spent) {
        size_t N = Allowed(Data + Done, Len - Done);
        if (N == 0)
            break;
        if (!sys::WriteOut(Data + Done, N)) {
            Broken.store(true, std::memory_order_release);
            break;
        }
        if (Left != NoLimit)
            Left -= N;
        Done += N;
    }
    return Done;
}

// N bytes of the buffer are out: what follows moves to its start.  What
// can no longer go out is let go.
void Output::Drop(size_t N)
{
    if (Failed() || Spent)
        N = Used;
    memmove(Buf, Buf + N, Used - N);
    Used -= N;
}

void Output::Flush()
{
    if (Used == 0)
        return;
    if (Buf == nullptr) {
        Write(Small, Used);  // a line each: all or nothing
        Used = 0;
        return;
    }
    Drop(Write(Buf, Used));
}

void Output::WriteFull()
{
    Drop(Write(Buf, Size));
    if (Used >= Size) {
        Spent = true;  // a line longer than the buffer cannot end in it
        Used = 0;
    }
}

void Output::Put(const void *Data, size_t Len)
{
    const char *P = static_cast<const char *>(Data);
    if (Buf == nullptr) {
        Flush();
        // a piece cut off is never sent later: the output ends before it
        if (Write(P, Len) < Len && !Failed())
            Spent = true;
        return;
    }
    while (Len > 0) {
        size_t N = Size - Used < Len ? Size - Used : Len;
        memcpy(Buf + Used, P, N);
        Used += N;
        P += N;
        Len -= N;
        if (Used >= Size)
            WriteFull();
    }
}

void Output::PutText(const char *Text)
{
    Put(Text, strlen(Text));
}

void Output::PutHeader(const char *Path)
{
    PutMessage(MSG_HEADER, Path);
}

void Output::PutMessage(const char *Text, const char *Path)
{
    PutText(Text);
    PutText(Path);
    Put("\n", 1);
}

char *Output::Room(size_t N)
{
    (void)N;
    if (Buf == nullptr) {
        Flush();
        return Small;
    }
    return Buf + Used;
}

void Output::Commit(size_t N)
{
    Used += N;
    if (Buf != nullptr && Used >= Size)
        WriteFull();
}

}  // namespace hexpry
