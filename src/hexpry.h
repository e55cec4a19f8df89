/*
 * hexpry.h - the entry points of the program's main module (hexpry.cpp):
 * main runs the whole program through hexpryRun, and the tests drive its
 * parts one by one.
 */
#ifndef HEXPRY_H
#define HEXPRY_H

#include <stddef.h>
#include <stdio.h>

#include "matcher.h"

/* What the module takes from the system: the read buffer, and opening
   (HP_OPENREAD), reading (as fread(Buf, 1, Len, F)), telling a read
   error (as ferror) and closing the files it searches.  hexprySystem
   holds the system's own; a test may put stand-ins in its place. */
struct hexpryAccess {
    void *(*Alloc)(size_t Size);
    FILE *(*Open)(const char *Path);
    size_t (*Read)(void *Buf, size_t Len, FILE *F);
    int (*Failed)(FILE *F);
    int (*Close)(FILE *F);
};

#ifdef __cplusplus
extern "C" {
#endif

extern struct hexpryAccess hexprySystem;

/* Run the program over its command line, once platStartup has prepared
   the process; returns the exit status. */
int hexpryRun(int argc, char **argv);

/* Take one command-line argument: 1 when it was an option (valid or not;
   any message is printed), 0 when it is a file argument. */
int hexpryOption(const char *Arg);

/* Search one file for the search string in force and print its report,
   with a read buffer of its own when no run holds one; 0 when that buffer
   cannot be had. */
int hexpryScanFile(const char *Path);

/* Clear what the options set, as at the start of a run. */
void hexpryReset(void);

/* The search string in force: its length (0 when there is none), its
   bytes in *Bytes; and the matcher built for it. */
int hexpryPattern(const unsigned char **Bytes);
const struct matcher *hexpryMatcher(void);

/* 1 when -d is in force. */
int hexprySubdirs(void);

#ifdef __cplusplus
}
#endif

#endif
