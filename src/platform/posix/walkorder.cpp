// walkorder.cpp - keeping the tree of directories read ahead of the
// walker in the walk's order (walkorder.h).
#include "walkorder.h"

#include <string.h>

#include <new>

#include "../hpconfig.h"

namespace posixdir {

// Whether subdirectory KA of A comes before subdirectory KB of B in the
// walk (depth first, in listing order); both nodes are Tracked.
bool Before(const Node *A, size_t KA, const Node *B, size_t KB)
{
    bool BDeeper = false;
    while (A->Depth > B->Depth) {
        KA = A->Index;
        A = A->Parent;
    }
    while (B->Depth > A->Depth) {
        KB = B->Index;
        B = B->Parent;
        BDeeper = true;
    }
    while (A != B) {
        KA = A->Index;
        A = A->Parent;
        KB = B->Index;
        B = B->Parent;
    }
    // the same subdirectory: the one not lifted is an ancestor of the other
    return KA != KB ? KA < KB : BDeeper;
}

// Made once and never destroyed: at exit, threads may still wait on it.
State &St()
{
    static State *S = new State;
    return *S;
}

// Readers sleep while the window is full; wake one when it no longer is.
void WakeIfFreed(State &S, bool WasFull)
{
    if (WasFull && !WindowFull(S) && S.Idle > 0)
        S.Work.NotifyOne();
}

// N's first unread subdirectory is about to change: take N out of the
// order, to be put back by Requeue.
void Unqueue(State &S, Node *N)
{
    if (N->Queued) {
        S.Unread.erase(N);
        N->Queued = false;
    }
}

// Without the memory to queue it, N's remaining subdirectories are left
// to the walker.
void Requeue(State &S, Node *N)
{
    if (N->Tracked && N->Ready && !N->Dropped && N->Kids.size() < N->Subdirs.size()) {
        try {
            S.Unread.insert(N);
            N->Queued = true;
        } catch (const std::bad_alloc &) {
        }
    }
}

// Forget N and everything below it; nodes a reader still holds go when it
// lets go of them.
void Drop(State &S, Node *N)
{
    if (N->Dropped)
        return;
    Unqueue(S, N);
    N->Dropped = true;
    if (N->Ahead) {
        N->Ahead = false;
        S.Ahead--;
        if (N->Ready)
            S.AheadBytes -= N->L->Bytes();
    }
    for (std::shared_ptr<Node> &K : N->Kids)
        if (K)
            Drop(S, K.get());
    N->Kids.clear();
}

void DropKid(State &S, Node *N, size_t I)
{
    if (I < N->Kids.size() && N->Kids[I]) {
        Drop(S, N->Kids[I].get());
        N->Kids[I].reset();
    }
}

bool SameDirectory(const Listing &A, const Listing &B)
{
    return A.Known && B.Known && A.Dev == B.Dev && A.Ino == B.Ino;
}

// N has its listing: note its subdirectories, unless N is one of its own
// ancestors (a bind mount), which the walker will not enter.  Without the
// memory to note them, the walker reads them as it gets there.
void Finish(State &S, Node *N, std::shared_ptr<Listing> L, const std::vector<size_t> *Dirs)
{
    N->L = std::move(L);
    N->Ready.store(true, std::memory_order_release);
    for (Node *A = N->Parent; A != nullptr; A = A->Parent)
        if (A->L && SameDirectory(*A->L, *N->L))
            return;
    try {
        size_t End = Dirs != nullptr ? Dirs->size() : N->L->Size();
        for (size_t At = 0; At < End; At++) {
            size_t I = Dirs != nullptr ? (*Dirs)[At] : At;
            const char *Name = N->L->Name(I);
            // the walker skips a subdirectory whose path would not fit,
            // and never enters one whose name begins with '.'
            if (N->L->KindAt(I) == KindDir && Name[0] != '.' &&
                N->Path.size() + strlen(Name) + 1 < HP_MAXDIR)
                N->Subdirs.push_back(Name);
        }
    } catch (const std::bad_alloc &) {
        N->Subdirs.clear();
    }
    Requeue(S, N);
}

// A node for N's first unread subdirectory; N is as it was when there is
// no memory for it (std::bad_alloc).
std::shared_ptr<Node> NewKid(State &S, Node *N)
{
    Unqueue(S, N);
    std::shared_ptr<Node> K;
    try {
        K = std::make_shared<Node>();
        K->Parent = N;
        K->Index = N->Kids.size();
        K->Depth = N->Depth + 1;
        K->Tracked = N->Tracked;
        K->Path = N->Path + N->Subdirs[K->Index] + "/";
        N->Kids.push_back(K);
    } catch (const std::bad_alloc &) {
        Requeue(S, N);
        throw;
    }
    Requeue(S, N);
    return K;
}

// The next directory to read ahead, in the walker's order, or null.
std::shared_ptr<Node> Pick(State &S)
{
    if (WindowFull(S) || S.Unread.empty())
        return nullptr;
    return NewKid(S, *S.Unread.begin());
}

}  // namespace posixdir
