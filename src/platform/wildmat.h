/*
 * wildmat.h - name matching with '*' and '?', for platforms whose
 * directory search does not match names itself.
 */
#ifndef WILDMAT_H
#define WILDMAT_H

/* 1 when Name matches Pattern: '?' is any one character, '*' any run of
   characters, letters match without regard to ASCII case, and a pattern
   ending in ".*" also matches names without that extension, so "*.*"
   matches every name. */
int wildmatch(const char *Pattern, const char *Name);

#endif
