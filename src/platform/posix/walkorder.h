// walkorder.h - the tree of directories that the walker has entered or
// that are read ahead of it, in the order the walk will enter them, and
// the state that the walker and the read-ahead threads share (descent.cpp
// and readahead.cpp); nothing outside the descent uses it.
//
// The directories the walker has entered, and those read ahead of it,
// form a small tree.  Each node is one directory with its listing and its
// subdirectories in listing order; a subdirectory gets a node of its own
// once somebody starts to read it.  The walker enters directories depth
// first in that order, so of the directories nobody reads yet, the one
// it will need first is the first unread subdirectory of some node that
// has been read; those nodes are kept ordered by where that subdirectory
// lies in the walk, and a reader takes the first.
//
// What the walker passes over (a subdirectory whose path would not fit,
// one on the descent chain) is dropped with everything read below it.
// At most MaxAhead listings, holding at most MaxAheadBytes, wait ahead
// of the walker.  Everything here is under State::M unless it says not.
//
// THE WALK'S CONTRACT (the engine's is in engine/engine.h, which points
// here).  Shared between the walker's thread and the read-ahead threads:
//
//   object        made by               published by / to     freed by              guarded by
//   ------------  --------------------  --------------------  --------------------  ------------------
//   the state     St()                  -                     never: one for the    State::M, but
//   (State)       (walkorder.cpp), at                         process, reused by    Chain: the
//                 the first walk                              each walk             walker's alone
//                                                                                   (Depth, Current)
//   node          the walker (Arrive,   Node::Kids (under     its last shared_ptr:  State::M; Ready
//                 descent.cpp) or a     M); Ready, stored     Drop and DropKid as   (atomic) for the
//                 reader (Pick,         release in Finish,    the walker passes it  walker's spin
//                 NewKid), under M      to the walker         or a reader's hold;   without the lock
//                                                             the one the walker
//                                                             leaves is buried
//                                                             (Leave, Bury)
//   listing       ReadListing, by a     Node::L, then Ready   its last shared_ptr:  never written once
//                 reader (ReadAhead)    (Finish), to the      its node's, the       it is Ready
//                 or the walker         walker, which reads   claims' (buried when
//                 (Arrive), without     it through Enter and  spent, claims.cpp),
//                 the lock              Current (posix.cpp)   a file's in the
//                                                             fetch stage, a
//                                                             reader's hold of the
//                                                             parent (ReadAhead)
//   graves        Bury, by the walker   State::Graves, by     a reader, outside M   the walker's batch
//                 (nodes it left,       the walker in Enter   (FreeGraves); the     is its own; Graves
//                 spent listings), in   once GraveBatch are   walker when the       under M
//                 a batch of its own    buried, an idle       walk has no readers
//                 while readers run     reader woken          (Bury, StopThreads
//                                                             in Leave)
//   read-ahead    StartThreads          -                     StopThreads joins     State::Stop,
//   threads       (readahead.cpp), at                         them in Leave, once   Threads, Always
//                 the walk's first                            the chain is empty    under M
//                 listing with
//                 subdirectories; more
//                 by Widen once the
//                 engine found the
//                 tree cold
//                 (sys::ListWide)
//   wide listers  Widen, under M        read by Counts as     - (a count, kept for  atomic, relaxed;
//   (WideListers)                       the next walk starts  the walks after)      changed under M
//                                       its readers
//   idle          the engine's pool     read relaxed by the   - (a counter)         none needed: a
//   scanners      (sys::ScannerIdle,    readers that read                           hint
//                 CountIdleScanners)    only while scanners
//                                       are idle
//   descriptors   Fds()                 the Held, Given and   never: threads may    Descriptors::Mu
//   given back    (descriptors.cpp),    Waiting counters      use it as the         for the Back wait;
//                 once; counted by      (seq_cst), to         process ends          the generation
//                 every open and close  AwaitDescriptor                             seen is each
//                 of the run                                                        thread's own
//                 (TookDescriptor,
//                 GaveDescriptor)
//
// Wake-ups:
//
//   wake-up            sent by                         waited for by           backed up by
//   -----------------  ------------------------------  ----------------------  ------------------------
//   State::Work        the walker finding              the readers that        none: an untimed wait;
//                      subdirectories (Arrive); a      always read (Reader)    every change that makes
//                      reader with more to read                                work notifies under M,
//                      (ReadAhead); the window freed                           which a reader holds
//                      (WakeIfFreed); Widen with                               from its look to its
//                      folders unread; the walker                              wait
//                      handing graves (Enter);
//                      StopThreads
//   State::Done        a reader finishing a listing    the walker, the         none: an untimed wait
//                      while WalkerWaits (ReadAhead)   listing it needs in     (WalkerWaits is set
//                                                      reading (Arrive)        under M)
//   State::Extra       StopThreads only                the readers that read   no wake-up for work, by
//                                                      only while scanners     design: ExtraReaderNapMs
//                                                      are idle (Reader)       is their mechanism
//   Descriptors::Back  a descriptor given back         an open of a file or    Backstop(DescriptorNapMs)
//                      (GaveDescriptor) while one      folder that met EMFILE
//                      waits                           while the run holds
//                                                      some (AwaitDescriptor)
//   (none)             no wake-up, by design           an open that met        a pause of a
//                                                      EMFILE while the run    millisecond,
//                                                      holds none              EmptyDescriptorLooks
//                                                      (AwaitDescriptor)       times: its mechanism
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/sync.h"
#include "engine/system.h"
#include "tuning.h"
#include "listing.h"

namespace posixdir {

using hexpry::tune::MaxAhead;
using hexpry::tune::MaxAheadBytes;
const size_t Outside = size_t(-1);  // a node that is nobody's subdirectory

struct Node {
    Node *Parent = nullptr;          // valid while the node is not dropped
    size_t Index = Outside;          // its place in Parent->Kids
    size_t Depth = 0;                // below the walk's first directory
    bool Tracked = false;            // read ahead: the walk's first
                                     // directory and its subdirectories
    std::string Path;
    std::shared_ptr<Listing> L;      // set when Ready
    std::atomic<bool> Ready{false};
    std::atomic<bool> Reading{false};  // a reader is at it
    bool Dropped = false;            // the walker will never ask for it
    bool Ahead = false;              // counts against the read-ahead bounds
    bool Queued = false;             // in State::Unread
    std::vector<const char *> Subdirs;         // names, into L, in order
    std::vector<std::shared_ptr<Node>> Kids;   // Kids[i]: Subdirs[i], once
                                               // somebody started it
    size_t Visited = 0;              // Subdirs before this are passed
};

// Whether subdirectory KA of A comes before subdirectory KB of B in the
// walk (depth first, in listing order); both nodes are Tracked.
bool Before(const Node *A, size_t KA, const Node *B, size_t KB);

// Nodes with subdirectories nobody reads yet, by where the first of them
// lies in the walk.
struct FirstUnread {
    bool operator()(const Node *A, const Node *B) const
    {
        return Before(A, A->Kids.size(), B, B->Kids.size());
    }
};

struct State {
    hexpry::Mutex M;
    hexpry::CondVar Work;            // readers wait here for work
    hexpry::CondVar Done;            // the walker waits here for a listing
    std::vector<std::shared_ptr<Node>> Chain;  // the walker's alone
    std::set<Node *, FirstUnread> Unread;
    size_t Ahead = 0;                // nodes read ahead, not yet entered
    size_t AheadBytes = 0;           // ... and the memory of their listings
    int Wanted = 0;                  // read-ahead threads allowed ...
    int Always = 0;                  // ... of which these read whenever
                                     // there is work, the rest only while
                                     // scanners are idle
    hexpry::CondVar Extra;           // the rest wait here between looks
    bool Started = false;
    bool Stop = false;
    bool WalkerWaits = false;
    int Idle = 0;
    std::vector<hexpry::sys::Thread *> Threads;
    // Nodes and listings the walker let go of, for a reader to free
    // (Bury, descent.cpp)
    std::vector<std::shared_ptr<const void>> Graves;
};

// A reader frees the graves waiting, outside the lock; false when there
// were none (and the lock was held throughout).
bool FreeGraves(State &S, std::unique_lock<hexpry::Mutex> &Lock);

// The one state of the process's walk.
State &St();

inline bool WindowFull(const State &S)
{
    return S.Ahead >= MaxAhead || S.AheadBytes >= MaxAheadBytes;
}

// Readers sleep while the window is full; wake one when it no longer is.
void WakeIfFreed(State &S, bool WasFull);
// Take N out of the order of unread subdirectories, and put it back.
void Unqueue(State &S, Node *N);
void Requeue(State &S, Node *N);
// Forget N and everything below it; DropKid: N's subdirectory I so.
void Drop(State &S, Node *N);
void DropKid(State &S, Node *N, size_t I);
bool SameDirectory(const Listing &A, const Listing &B);
// N has its listing L: note its subdirectories, looking only at the
// entries at Dirs where the positions of L's directories are at hand.
void Finish(State &S, Node *N, std::shared_ptr<Listing> L,
            const std::vector<size_t> *Dirs = nullptr);
// A node for N's first unread subdirectory (std::bad_alloc: none).
std::shared_ptr<Node> NewKid(State &S, Node *N);
// The next directory to read ahead, in the walker's order, or null.
std::shared_ptr<Node> Pick(State &S);

}  // namespace posixdir
