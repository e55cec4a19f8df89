/*
 * matcher.h - the linear matcher: every occurrence of a byte string in a
 * stream, overlapping ones included, in one forward pass over blocks of
 * any size, with no byte looked at twice.  The sequential scanner searches
 * with it, and the search kernels fall back to it where candidates stop
 * paying off.
 */
#ifndef MATCHER_H
#define MATCHER_H

#include <stddef.h>

/* The longest byte string the matcher takes. */
#define MATCH_MAX 100

/* A byte string and its fall-back table; built once, then only read, so
   one matcher may serve several searches at a time. */
struct matcher {
    unsigned char Pattern[MATCH_MAX];
    int Length;
    /* Fallback[k]: how many bytes still match after a mismatch, or after
       a match, once k + 1 bytes had matched (the longest proper prefix of
       the first k + 1 bytes that is also their suffix). */
    int Fallback[MATCH_MAX];
};

#ifdef __cplusplus
extern "C" {
#endif

/* Build M for the Length bytes at Pattern, 1 <= Length <= MATCH_MAX. */
void matchInit(struct matcher *M, const unsigned char *Pattern, int Length);

/* Go on with one search of M through Buf[*Pos, Len).  *State holds how
   many bytes of the string matched before *Pos, 0 at the start of the
   stream; it carries over from one block to the next.  Returns 1 at the
   next match, with *Pos just past its last byte (so it starts Length bytes
   before *Pos, possibly in an earlier block), or 0 when the block is done,
   with *Pos = Len. */
int matchNext(const struct matcher *M, int *State, const unsigned char *Buf,
              size_t Len, size_t *Pos);

#ifdef __cplusplus
}
#endif

#endif
