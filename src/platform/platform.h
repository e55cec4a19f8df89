/*
 * platform.h - what the program itself (main, hexpry.cpp, dirspan.cpp and
 * the sequential scanner) asks of a platform: DOS-style directory search
 * and path handling, the process's start-up, the walk's descent hooks,
 * the open of a file to scan, and the one way a run ends.  Every platform
 * layer implements it.  A layer that runs the engine implements
 * engine/system.h and engine/sync.h as well (their map is in system.h);
 * the program hands its files to a scanner through scanner.h, never
 * through the platform.  Written in the subset of C that every compiler
 * of the project accepts.
 *
 *   entry point                 posix/          win32/          dos/
 *   --------------------------  --------------  --------------  ----------
 *   findfirst findnext          posix.cpp       win32.cpp       dosplat.c
 *   platDirEnter platDirLeave   posix.cpp       win32.cpp       dosplat.c
 *   platStartup platEnd         process.cpp     process.cpp     dosplat.c
 *   platOpenRead                fileaccess.cpp  fileaccess.cpp  (fopen:
 *                                                               dosFopen)
 *   fnsplit fnmerge             fnpath.cpp beside this header, for all,
 *                               by the rules of hpconfig.h
 *
 * A program links one layer (src/sources.txt), so each entry point has
 * one definition in it; the walker's fuzz target links a fake directory
 * search of its own (fuzz/fuzz_walker.cpp) in place of a layer.
 */
#ifndef PLATFORM_H
#define PLATFORM_H

#include <stdio.h>

#include "hpconfig.h"

#define FA_RDONLY 0x01
#define FA_HIDDEN 0x02
#define FA_SYSTEM 0x04
#define FA_DIREC 0x10
#define FA_ARCH 0x20

/* One directory search record.  Each record carries its own search state,
   so searches held in different records are independent. */
struct ffblk {
    HP_FINDSTATE;                /* the platform's search state */
    char ff_attrib;              /* attribute bits of the entry found */
    unsigned short ff_ftime;     /* not used by the program */
    unsigned short ff_fdate;     /* not used by the program */
    unsigned long ff_fsize;      /* not used by the program */
    char ff_name[HP_MAXNAME];    /* the entry's name as stored */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Start a search for the entries matching Pattern (a path whose last
   component may hold '*' and '?').  With Attrib 0 only plain files come
   back (no directories, hidden or system entries); with FA_DIREC
   directories come back as well.  Returns 0 when Ff holds an entry.
   A search that runs to its end releases what it holds. */
int findfirst(const char *Pattern, struct ffblk *Ff, int Attrib);

/* Deliver the next entry of the search in Ff; 0 when there is one. */
int findnext(struct ffblk *Ff);

/* Split Path into drive, directory, name and extension.  Any output may be
   NULL.  Parts longer than their buffer (HP_MAX*) are cut. */
int fnsplit(const char *Path, char *Drive, char *Dir, char *Name, char *Ext);

/* Build a path from its parts (NULL or empty parts are left out).  Does not
   check the size of Path: the caller makes sure the parts fit. */
void fnmerge(char *Path, const char *Drive, const char *Dir,
             const char *Name, const char *Ext);

/* Prepare the process: command line, standard output buffering, signals. */
void platStartup(int *Argc, char ***Argv);

/* The walker is about to search the directory Drive+Dir (Dir may be empty,
   meaning the current directory) below a descent.  Returns 0 when that
   directory must not be entered (it is already on the descent chain);
   otherwise 1, and platDirLeave must be called when the walker leaves it.
   The walker calls it, under a descent only, before the searches of that
   directory, so a layer tells the argument's own level (at most one
   directory on the chain) from the levels below it. */
int platDirEnter(const char *Drive, const char *Dir);
void platDirLeave(void);

/* Open Path for binary reading, where HP_OPENREAD says so: NULL when it
   cannot be opened or is a FIFO, socket or device once opened, and that
   without waiting, so that a name that has turned into a FIFO since the
   directory was read does not hang the run. */
FILE *platOpenRead(const char *Path);

/* The one way the run ends early: from any thread, and never returns.
   In order: what the program has written to standard output through
   stdio is flushed (unless How has PLAT_END_NOFLUSH), Message (NULL:
   none) is written to standard output or, with PLAT_END_ERROR, to
   standard error, and the process ends at once, without running exit
   handlers or destructors while other threads may still run.  A Status
   of 0 to 255 is the exit status; -Sig ends the process by the signal
   Sig where the platform has signals (its default action restored and
   the signal raised), else with status 1.
   Whatever a scanner holds must be written by its owner first
   (scanner.h); the engine itself ends a run through sys::End, which is
   this.  With PLAT_END_NOFLUSH and no message for standard output it
   takes no lock and calls only what a signal handler may, so a handler
   that must end the run at once (a second interrupt, a reader gone) can
   call it too. */
#define PLAT_END_ERROR 1
#define PLAT_END_NOFLUSH 2
void platEnd(int Status, const char *Message, int How);

#ifdef __cplusplus
}
#endif

#endif
