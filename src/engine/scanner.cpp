// scanner.cpp - the engine as the program's scanner (scanner.h): an
// engine is made at the first file argument after an option, takes every
// file the walker finds, and is destroyed (writing what is left and
// joining its threads) whenever the program is about to print on its own,
// the run ends, or the walk needs its memory back.  The lifecycle in
// full is in scanner.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "engine.h"
#include "messages.h"
#include "scanner.h"
#include "system.h"
#include "kernels/kernels.h"

namespace {

using hexpry::Engine;
using hexpry::Finder;
namespace sys = hexpry::sys;

// The search strings of the files handed over, kept until the engine
// that refers to them is gone.
struct Search {
    Finder F;
    Search *Older;
    Search(const unsigned char *Pattern, int Length, Search *Older)
        : F(Pattern, Length), Older(Older)
    {
    }
};

Engine *Running = nullptr;
Search *Searches = nullptr;

void Release()
{
    delete Running;
    Running = nullptr;
    while (Searches != nullptr) {
        Search *Older = Searches->Older;
        delete Searches;
        Searches = Older;
    }
}

void OutOfMemory()
{
    Release();
    sys::End(1, MSG_NO_MEMORY, 0);
}

// Standard output cannot be written: end the run once the engine's
// threads are joined.
void CannotWrite()
{
    Release();
    sys::End(1, MSG_WRITE_FAILED, sys::EndError);
}

// The search string of the file argument being walked.  The engine (and
// with it the kept strings) may be released in the middle of a walk, when
// the walk is short of memory; the next file then starts them again.
unsigned char Wanted[hexpry::MaxPatternLength];
int WantedLength = 0;

void Start()
{
    if (Running == nullptr) {
        // what the program printed itself comes before the reports
        if (fflush(stdout) != 0 || ferror(stdout))
            CannotWrite();
        Running = new (std::nothrow) Engine;
        if (Running == nullptr || !Running->Init())
            OutOfMemory();
    }
    if (Searches == nullptr || Searches->F.Length() != WantedLength ||
        memcmp(Searches->F.Pattern(), Wanted, size_t(WantedLength)) != 0) {
        Search *S = new (std::nothrow) Search(Wanted, WantedLength, Searches);
        if (S == nullptr)
            OutOfMemory();
        Searches = S;
    }
}

}  // namespace

extern "C" void scanBegin(const unsigned char *Pattern, int Length)
{
    // The program decodes at most MATCH_MAX bytes, the engine's longest
    // string (kernels.h); the bound, known here, also lets the copy be
    // made inline, which counts once per file argument (a long list of
    // names from xargs).
    size_t Len = std::min(size_t(Length), sizeof Wanted);
    memcpy(Wanted, Pattern, Len);
    WantedLength = int(Len);
    Start();
}

extern "C" void scanFile(const char *Path)
{
    if (Running == nullptr)
        Start();
    Running->Submit(Path, Searches->F);
    if (Running->OutputFailed())
        CannotWrite();
}

extern "C" void scanFlush(void)
{
    bool Failed = Running != nullptr && !Running->Finish();
    Release();
    if (Failed)
        CannotWrite();
}
