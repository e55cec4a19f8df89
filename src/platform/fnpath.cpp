/*
 * fnpath - fnsplit and fnmerge: pure string functions, the same on every
 * target, parameterised by the separators, drive support and buffer sizes
 * of hpconfig.h.
 */
#include <string.h>

#include "platform.h"

/* Copy Len characters of Src to Dst (when Dst is not NULL), cut to the
   buffer size Size less one, and terminate. */
static void CopyPart(char *Dst, const char *Src, int Len, int Size)
{
    if (Dst == NULL)
        return;
    if (Len > Size - 1)
        Len = Size - 1;
    memcpy(Dst, Src, Len);
    Dst[Len] = '\0';
}

/* A last component of one or two dots names a directory, not a file. */
static int IsDotsOnly(const char *Name, int Len)
{
    if (Len == 1)
        return Name[0] == '.';
    if (Len == 2)
        return Name[0] == '.' && Name[1] == '.';
    return 0;
}

int fnsplit(const char *Path, char *Drive, char *Dir, char *Name, char *Ext)
{
    int Len;
    int Start;
    int NameStart;
    int Dot;
    int i;

    Len = (int)strlen(Path);
    if (Len > HP_MAXPATH)
        Len = HP_MAXPATH;

    Start = 0;
    if (HP_HAS_DRIVES && Len >= 2 && Path[1] == ':')
        Start = 2;
    CopyPart(Drive, Path, Start, HP_MAXDRIVE);

    NameStart = Len;
    while (NameStart > Start && !HP_ISSEP(Path[NameStart - 1]))
        NameStart--;

    if (IsDotsOnly(Path + NameStart, Len - NameStart))
        NameStart = Len;
    CopyPart(Dir, Path + Start, NameStart - Start, HP_MAXDIR);

    Dot = Len;
    for (i = Len - 1; i >= NameStart; i--) {
        if (Path[i] == '.') {
            Dot = i;
            break;
        }
    }
    CopyPart(Name, Path + NameStart, Dot - NameStart, HP_MAXFILE);
    CopyPart(Ext, Path + Dot, Len - Dot, HP_MAXEXT);
    return 0;
}

void fnmerge(char *Path, const char *Drive, const char *Dir,
             const char *Name, const char *Ext)
{
    int Len;

    Path[0] = '\0';
    if (Drive != NULL && Drive[0] != '\0') {
        Path[0] = Drive[0];
        Path[1] = ':';
        Path[2] = '\0';
    }
    if (Dir != NULL && Dir[0] != '\0') {
        strcat(Path, Dir);
        Len = (int)strlen(Path);
        if (!HP_ISSEP(Path[Len - 1])) {
            Path[Len] = HP_DIRSEP;
            Path[Len + 1] = '\0';
        }
    }
    if (Name != NULL)
        strcat(Path, Name);
    if (Ext != NULL && Ext[0] != '\0') {
        if (Ext[0] != '.')
            strcat(Path, ".");
        strcat(Path, Ext);
    }
}
