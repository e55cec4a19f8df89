/*
 * matcher - the linear matcher (see matcher.h).
 */
#include <string.h>

#include "matcher.h"

// Knuth-Morris-Pratt search: matchInit builds the fall-back table, and matchNext follows it on a
// mismatch instead of moving back in the input.
void matchInit(struct matcher *M, const unsigned char *Pattern, int Length)
{
    int k;
    int j;

    memcpy(M->Pattern, Pattern, (size_t)Length);
    M->Length = Length;
    M->Fallback[0] = 0;
    j = 0;
    for (k = 1; k < Length; k++) {
        // In AABAAA the last A fails against B at j = 2, falls back to j = 1 and matches there, so
        // its entry is 2.
        while (j > 0 && Pattern[k] != Pattern[j])
            j = M->Fallback[j - 1];
        if (Pattern[k] == Pattern[j])
            j++;
        M->Fallback[k] = j;
    }
}

int matchNext(const struct matcher *M, int *State, const unsigned char *Buf,
              size_t Len, size_t *Pos)
{
    const unsigned char *Hit;
    size_t i;
    int s;
    unsigned char C;

    i = *Pos;
    s = *State;
    while (i < Len) {
        if (s == 0) {
            /* nothing matched: skip straight to the next first byte */
            Hit = (const unsigned char *)memchr(Buf + i, M->Pattern[0], Len - i);
            if (Hit == NULL) {
                i = Len;
                break;
            }
            i = (size_t)(Hit - Buf) + 1;
            s = 1;
        } else {
            C = Buf[i];
            while (s > 0 && C != M->Pattern[s])
                s = M->Fallback[s - 1];
            if (C == M->Pattern[s])
                s++;
            i++;
        }
        // Tested after both branches, since a one-byte string is complete straight from memchr.
        // Resuming from the fall-back keeps overlaps: AA in AAA matches with *Pos 2, then 3.
        if (s == M->Length) {
            *State = M->Fallback[s - 1];
            *Pos = i;
            return 1;
        }
    }
    *State = s;
    *Pos = i;
    return 0;
}
