// w32layer.h - what the files of the Win32 platform layer share.
//
// The system names files in UTF-16; the shared modules see every name
// and path in UTF-8, in the generalised form that also carries an
// unpaired surrogate (as the three bytes its code point would take), so
// a name the system lists can always be turned back into the same
// UTF-16 and opened again.
#pragma once

#include <stddef.h>
#include <windows.h>

#include <string>
#include <vector>

namespace w32 {

// --------------------------------------------------------- text (wtf8.cpp)

// Code point given for a byte sequence that is not (generalised) UTF-8.
const unsigned long Replacement = 0xFFFD;

// Decodes the sequence at the start of P[0, N).  Returns the number of
// bytes it takes and sets Cp: a lone surrogate's code point is given as
// it is, a byte sequence that is not UTF-8 gives Replacement for its
// longest valid beginning (at least one byte).  Returns 0 when P holds
// only the valid beginning of a longer sequence.
size_t DecodeUtf8(const unsigned char *P, size_t N, unsigned long *Cp);

// Appends the UTF-16 units Src[0, Len) to Out in generalised UTF-8.
void AppendUtf8(std::string &Out, const wchar_t *Src, size_t Len);

// Appends the generalised UTF-8 text Src[0, Len) to Out as UTF-16.
void AppendWide(std::wstring &Out, const char *Src, size_t Len);

// Converts the generalised UTF-8 text P[0, N) for standard output, into
// UTF-8 (Out holds at least 3 * N bytes) or UTF-16 (at least 2 * N
// units): a lone surrogate, or bytes that are not UTF-8, become U+FFFD,
// and every line feed gets a carriage return before it.  Sets *OutLen and
// returns the number of bytes taken, which leaves out the valid beginning
// of a sequence cut by the end of P unless Final says nothing follows.
size_t OutputUtf8(const unsigned char *P, size_t N, bool Final, char *Out,
                  size_t *OutLen);
size_t OutputUtf16(const unsigned char *P, size_t N, bool Final, wchar_t *Out,
                   size_t *OutLen);

// ---------------------------------------------------- paths (syspath.cpp)

// Longest path the wide file functions take, in UTF-16 units.
const size_t MaxSystemPath = 32767;

// The name the system is to be given for Path (a path as typed or as the
// walker built it, in generalised UTF-8): made absolute against the
// current directory of its drive, "." and ".." resolved and '/' made
// '\', and marked with the \\?\ prefix so that the system takes every
// component as it is (a trailing dot or blank is kept, "aux" or "nul.txt"
// is the file of that name, not a device) and allows 32,767 units.
// False when the result would be longer than that.
bool SystemPath(const char *Path, std::wstring &Out);

// Opens Path (as for SystemPath) with CreateFileW, shared, so that other
// programs may go on writing, renaming or deleting it.
HANDLE OpenShared(const char *Path, DWORD Access, DWORD Flags);

// ------------------------------------------------ command line (cmdline.cpp)

// Splits a command line into its arguments the way the Microsoft C run
// time does: the program name ends at the first blank or tab outside
// double quotes, and has no escapes; in every other argument 2n
// backslashes before a double quote stand for n backslashes and the
// quote opens or closes a quoted part, 2n + 1 of them for n and a literal
// quote, and a doubled quote inside a quoted part for one quote;
// backslashes anywhere else are literal.
std::vector<std::wstring> SplitCommandLine(const wchar_t *Line);

// ------------------------------------------------------- output (conout.cpp)

// Finds out where standard output goes (a console or anything else) and
// makes sure what is left in the writer is written at exit.
void StartOutput();

// Writes Data[0, Len) to standard output now, after what the writer held;
// false when the output has failed.
bool WriteStdout(const void *Data, size_t Len);

// Writes what the writer holds, a sequence cut at its end included, as
// nothing is to follow it (the end of the run, the process's exit).
void FlushStdout();

// Standard output is a console.
bool OutputIsConsole();

// ------------------------------------------------------ threads (threads.cpp)

// Called once the process is to end: no thread starts from now on (one
// asked for waits to be ended with the process), and those still
// starting are waited for, so that none is ended half set up.
void SettleThreads();

}  // namespace w32
