/*
 * scanner.h - how the program hands its files to the scanner that searches
 * them and writes their reports.
 *
 * The program (hexpry.cpp) begins each file argument's search, the walker
 * (dirspan.cpp) hands over every file it finds, and the program has the
 * scanner write out what it holds before it prints anything of its own.
 * A program links one of two scanners:
 *
 *   seqscan.cpp         searches each file as it is handed over, in the
 *                       caller's thread, with the program's own loop
 *                       (hexpryScanFile), and holds nothing: the DOS
 *                       program, and any build without threads
 *   engine/scanner.cpp  the parallel ordered engine (engine/engine.h):
 *                       hexpry32, and hexpry32.exe built with threads
 *
 * The platform layer reaches the scanner only through these calls too: a
 * walk short of memory has it write out and give back what it holds.
 *
 * The engine's lifecycle, which these calls drive (engine/scanner.cpp):
 *   made       at scanBegin when none is running: at every file argument
 *              after an option, or the first of the run, even one whose
 *              name does not exist (what the program printed is flushed
 *              first, so it comes before the reports)
 *   handed     to the interrupt handler (sys::OnInterrupt(.., this), in
 *              Engine::Init), which writes what is staged and ends the
 *              run; the threads it starts get `this` as well
 *   destroyed  at scanFlush: before each option's effect and message, at
 *              the end of the run, and in the middle of a walk that is
 *              short of memory (posix.cpp); its reports are written and
 *              its threads joined first.  The next file argument, or the
 *              next file of the same walk, makes a new one.
 *   ended      with the run, from inside it, when memory runs out or
 *              standard output cannot be written: what it holds is
 *              written (or, for a broken output, given up) and its
 *              threads joined before the run's end (sys::End)
 *
 * Written in the subset of C that every compiler of the project accepts.
 */
#ifndef SCANNER_H
#define SCANNER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The files handed over from now on are searched for the Length bytes at
   Pattern, 1 to MATCH_MAX of them (matcher.h), which the scanner copies
   or, the sequential one, finds in the program's own search state.
   Called once per file argument, before its walk.  Ends the run when
   the memory to search with cannot be had. */
void scanBegin(const unsigned char *Pattern, int Length);

/* Search the file at Path and report it, in the order handed over.  Path
   is valid only during the call.  Ends the run when standard output
   cannot be written or memory runs out. */
void scanFile(const char *Path);

/* Write every report of the files handed over so far, then give back
   all the scanner holds (threads, buffers, search strings), so that what
   the program prints next comes after them and the memory is free again.
   Nothing to do when nothing was handed over; ends the run when standard
   output cannot be written. */
void scanFlush(void);

#ifdef __cplusplus
}
#endif

#endif
