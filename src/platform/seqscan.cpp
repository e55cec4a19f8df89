/*
 * seqscan - the sequential scanning hooks: every file is searched by the
 * program's own scanner, in the walker's thread, as it is found.
 */
#include "platform.h"

platFileFn platScanner(platFileFn Default, const unsigned char *Pattern,
                       int Length)
{
    (void)Pattern;
    (void)Length;
    return Default;
}

void platFlush(void)
{
}
