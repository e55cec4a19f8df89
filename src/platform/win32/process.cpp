// process.cpp - the Win32 process: its start-up (the arguments from the
// wide command line, the standard streams), the one way a run ends, and
// what the engine asks of the process as a whole (its CPUs, the address
// space left to it, and standard output, through the layer's writer in
// conout.cpp).
#define HP_WIN32_LAYER
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../platform.h"
#include "engine/system.h"
#include "w32layer.h"

/* The arguments come from the wide command line (platStartup); the
   run-time library's own narrow ones are not used, and their wildcards
   stay unexpanded so that its start-up code lists no folders for nothing.
   Defined here so that no build of the run-time library can turn
   expansion on. */
extern "C" {
int _dowildcard = 0;
}

namespace {

/* The arguments as UTF-8, kept for the whole run. */
std::vector<std::string> ArgText;
std::vector<char *> ArgPointers;

}  // namespace

extern "C" void platStartup(int *Argc, char ***Argv)
{
    std::vector<std::wstring> Args = w32::SplitCommandLine(GetCommandLineW());

    ArgText.resize(Args.size());
    for (size_t i = 0; i < Args.size(); i++)
        w32::AppendUtf8(ArgText[i], Args[i].data(), Args[i].size());
    for (size_t i = 0; i < ArgText.size(); i++)
        ArgPointers.push_back(&ArgText[i][0]);
    ArgPointers.push_back(NULL);
    *Argc = int(ArgText.size());
    *Argv = &ArgPointers[0];

    /* Text mode: every line feed of a message on stderr arrives as CR LF
       (stdout has its own writer, which does the same). */
    _setmode(_fileno(stderr), _O_TEXT);
    w32::StartOutput();
}

// What is in the writer goes out first, and a message for standard output
// through it (its line ends and encoding); a message for standard error
// through the C library's stream, in text mode like every other.  Then,
// once no thread is left half started, no thread of the process runs on,
// and nothing is flushed at exit.  Windows has no signal to end by: -Sig
// ends as an interrupted console program does, with STATUS_CONTROL_C_EXIT.
static const UINT InterruptedStatus = 0xC000013Au;

void hexpry::sys::End(int Status, const char *Message, int How)
{
    if ((How & EndNoFlush) == 0)
        w32::FlushStdout();
    if (Message != NULL && (How & EndError) != 0) {
        fputs(Message, stderr);
        fflush(stderr);
    } else if (Message != NULL) {
        w32::WriteStdout(Message, strlen(Message));
        w32::FlushStdout();
    }
    UINT Code = Status < 0 ? InterruptedStatus : UINT(Status);
    w32::SettleThreads();
    TerminateProcess(GetCurrentProcess(), Code);
    _exit(int(Code));
}

extern "C" void platEnd(int Status, const char *Message, int How)
{
    using namespace hexpry::sys;
    End(Status, Message, ((How & PLAT_END_ERROR) != 0 ? EndError : 0) |
                         ((How & PLAT_END_NOFLUSH) != 0 ? EndNoFlush : 0));
}

namespace hexpry {
namespace sys {

int UsableCpus()
{
    DWORD_PTR Process, System;
    int N = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &Process, &System))
        for (; Process != 0; Process &= Process - 1)
            N++;
    return N > 0 ? N : 1;
}

// A Win32 process has no limit of its own on its address space.
size_t AddressSpaceLeft()
{
    return SIZE_MAX;
}

bool WriteOut(const void *Data, size_t Len)
{
    return w32::WriteStdout(Data, Len);
}

bool OutputIsTerminal()
{
    return w32::OutputIsConsole();
}

}  // namespace sys
}  // namespace hexpry
