/*
 * wildmat - '*' and '?' name matching, ASCII case-insensitive.
 *
 * Greedy matching with one backtrack point (the last '*'), so the time is
 * bounded by the product of the two lengths whatever the pattern.
 */
#include "wildmat.h"

#include <string.h>

static int FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int GlobMatch(const char *Pat, size_t PatLen, const char *Name)
{
    size_t p = 0;
    const char *n = Name;
    size_t StarPat = (size_t)-1;
    const char *StarName = nullptr;

    while (*n != '\0') {
        if (p < PatLen && Pat[p] == '*') {
            StarPat = p++;
            StarName = n;
        } else if (p < PatLen &&
                   (Pat[p] == '?' ||
                    FoldCase((unsigned char)Pat[p]) == FoldCase((unsigned char)*n))) {
            p++;
            n++;
        } else if (StarName != nullptr) {
            p = StarPat + 1;
            n = ++StarName;
        } else {
            return 0;
        }
    }
    while (p < PatLen && Pat[p] == '*')
        p++;
    return p == PatLen;
}

int wildmatch(const char *Pattern, const char *Name)
{
    size_t Len;

    /* every name matches these, the usual ones, "*.*" by the rule below:
       no need to look at each name of a large folder twice */
    if (strcmp(Pattern, "*") == 0 || strcmp(Pattern, "*.*") == 0)
        return 1;
    Len = strlen(Pattern);
    if (GlobMatch(Pattern, Len, Name))
        return 1;
    /* "name.*" also stands for "name" without any extension */
    if (Len >= 2 && Pattern[Len - 2] == '.' && Pattern[Len - 1] == '*' &&
        strchr(Name, '.') == nullptr)
        return GlobMatch(Pattern, Len - 2, Name);
    return 0;
}
