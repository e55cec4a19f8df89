/*
 * seqscan - the sequential scanner (scanner.h): every file is searched as
 * it is handed over, in the caller's thread, by the program's own loop,
 * which writes its report at once through stdio.  Nothing is held between
 * files, so there is nothing to write out or give back.
 */
#include "hexpry.h"
#include "messages.h"
#include "scanner.h"
#include "platform/platform.h"

/* The program's loop searches with the matcher it built when it decoded
   the string, the same bytes as Pattern. */
void scanBegin(const unsigned char *Pattern, int Length)
{
    (void)Pattern;
    (void)Length;
}

void scanFile(const char *Path)
{
    /* within a run the read buffer is the run's, so this cannot fail */
    if (!hexpryScanFile(Path))
        platEnd(1, MSG_NO_MEMORY, 0);
}

void scanFlush(void)
{
}
