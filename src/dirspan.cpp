/*
 * dirspan - the wildcard directory walker.
 *
 * The argument's drive, file name and extension stay the same at every
 * level; only the directory part grows as the walk descends.  It lives in
 * one buffer that each level extends by a subdirectory name and a
 * separator and cuts back when it returns, so a level's frame holds no
 * more than its search record: a deep tree cannot exhaust the stack, and
 * no path longer than the buffers is ever built (that file or
 * subdirectory is skipped instead).
 */
#include <string.h>

#include "dirspan.h"
#include "platform/platform.h"

/* What every level of one walk shares. */
typedef struct {
    char Drive[HP_MAXDRIVE];
    char Dir[HP_MAXDIR];         /* the current directory part */
    char File[HP_MAXFILE];
    char Ext[HP_MAXEXT];
    char Filename[HP_MAXPATH];   /* a path for the callback or a pattern */
    int DoSubdirs;
    dirspanFileFn Callback;
} WalkState;

/* Length of Drive + Dir as fnmerge writes them, separator included. */
static int DirPartLength(WalkState *w)
{
    int DirLen;

    DirLen = (int)strlen(w->Dir);
    if (DirLen > 0 && !HP_ISSEP(w->Dir[DirLen - 1]))
        DirLen++;
    return (w->Drive[0] != '\0' ? 2 : 0) + DirLen;
}

/* Build Drive + Dir in Filename, once for all of a level's files;
   returns its length, or -1 when not even that fits. */
static int BuildDirPart(WalkState *w)
{
    int Len;

    Len = DirPartLength(w);
    if (Len >= HP_MAXPATH)
        return -1;
    fnmerge(w->Filename, w->Drive, w->Dir, NULL, NULL);
    return Len;
}

/* Put Name after the DirLen characters that BuildDirPart left in
   Filename; 0 when the path would not fit. */
static int BuildFilePath(WalkState *w, int DirLen, const char *Name)
{
    int NameLen;

    NameLen = (int)strlen(Name);
    if (DirLen < 0 || DirLen + NameLen >= HP_MAXPATH)
        return 0;
    memcpy(w->Filename + DirLen, Name, NameLen + 1);
    return 1;
}

/* Build Drive + Dir + Name + Ext in Filename; 0 when it would not fit. */
static int BuildPattern(WalkState *w, const char *Name, const char *Ext)
{
    int Len;

    Len = DirPartLength(w) + (int)strlen(Name) + (int)strlen(Ext);
    if (Ext[0] != '\0' && Ext[0] != '.')
        Len++;
    if (Len >= HP_MAXPATH)
        return 0;
    fnmerge(w->Filename, w->Drive, w->Dir, Name, Ext);
    return 1;
}

/* Extend Dir by a separator (when it lacks one), Name and a separator;
   0, leaving Dir as it was, when that would not fit. */
static int PushSubdir(WalkState *w, const char *Name)
{
    int DirLen;
    int NameLen;
    int Sep;

    DirLen = (int)strlen(w->Dir);
    NameLen = (int)strlen(Name);
    Sep = DirLen > 0 && !HP_ISSEP(w->Dir[DirLen - 1]);
    if (DirLen + Sep + NameLen + 1 >= HP_MAXDIR)
        return 0;
    if (Sep)
        w->Dir[DirLen++] = HP_DIRSEP;
    memcpy(w->Dir + DirLen, Name, NameLen);
    w->Dir[DirLen + NameLen] = HP_DIRSEP;
    w->Dir[DirLen + NameLen + 1] = '\0';
    return 1;
}

/* Search one directory level: its files matching Pattern, then, when asked,
   every subdirectory, each one's whole subtree before the next. */
static void EnumLevel(WalkState *w, const char *Pattern)
{
    struct ffblk ff;
    int done;
    int DirLen;
    int DirPart;

    if (w->DoSubdirs && !platDirEnter(w->Drive, w->Dir))
        return;

    /* the search has taken the pattern, which may lie in Filename; the
       directory part of every path it finds is the same, so it is built
       once and each name is put after it (the walk's own cost per file,
       which sets the pace over many small files on many CPUs) */
    done = findfirst(Pattern, &ff, 0);
    DirPart = done == 0 ? BuildDirPart(w) : -1;
    while (done == 0) {
        if (BuildFilePath(w, DirPart, ff.ff_name))
            w->Callback(w->Filename);
        done = findnext(&ff);
    }

    if (!w->DoSubdirs)
        return;

    if (BuildPattern(w, "*", ".*")) {
        done = findfirst(w->Filename, &ff, FA_DIREC);
        while (done == 0) {
            if ((ff.ff_attrib & FA_DIREC) && ff.ff_name[0] != '.') {
                DirLen = (int)strlen(w->Dir);
                if (PushSubdir(w, ff.ff_name) &&
                    BuildPattern(w, w->File, w->Ext))
                    EnumLevel(w, w->Filename);
                w->Dir[DirLen] = '\0';
            }
            done = findnext(&ff);
        }
    }
    platDirLeave();
}

void dirspanEnumFiles(const char *Arg, int DoSubdirs,
                      dirspanFileFn Callback)
{
    WalkState w;
    int Len;
    const char *Rest;

    /* An argument that does not fit the buffers whole is not searched:
       a cut part would name some other path.  Where the file system cuts
       over-long names and extensions itself (DOS: FILENAME.HTML is
       FILENAME.HTM), only the drive and directory parts must be whole. */
    Len = (int)strlen(Arg);
    if (Len >= HP_MAXPATH)
        return;
    fnsplit(Arg, w.Drive, w.Dir, w.File, w.Ext);
    if (HP_CUTS_NAMES) {
        Rest = Arg + strlen(w.Drive) + strlen(w.Dir);
        while (*Rest != '\0' && !HP_ISSEP(*Rest))
            Rest++;
        if (*Rest != '\0')
            return;
    } else if ((int)(strlen(w.Drive) + strlen(w.Dir) + strlen(w.File) +
                     strlen(w.Ext)) != Len) {
        return;
    }

    w.DoSubdirs = DoSubdirs;
    w.Callback = Callback;
    EnumLevel(&w, Arg);
}
