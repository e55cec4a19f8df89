/*
 * dirspan.h - expands one file argument (a path whose last component may
 * hold '*' and '?') into the plain files it names, optionally in every
 * subdirectory below, depth first, files before subdirectories.
 */
#ifndef DIRSPAN_H
#define DIRSPAN_H

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

void dirspanEnumFiles(const char *Arg, int DoSubdirs, platFileFn Callback);

#ifdef __cplusplus
}
#endif

#endif
