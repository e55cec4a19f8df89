/*
 * dirspan.h - expands one file argument (a path whose last component may
 * hold '*' and '?') into the plain files it names, optionally in every
 * subdirectory below, depth first, files before subdirectories.
 */
#ifndef DIRSPAN_H
#define DIRSPAN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one file found, with a path valid only during the call: the
   program hands the walker the scanner's scanFile (scanner.h). */
typedef void (*dirspanFileFn)(const char *Path);

void dirspanEnumFiles(const char *Arg, int DoSubdirs, dirspanFileFn Callback);

#ifdef __cplusplus
}
#endif

#endif
