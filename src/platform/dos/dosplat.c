/*
 * dosplat - the DOS platform layer of the 16-bit program (bcc -Md: a .COM
 * whose code has one 64 KiB segment and whose data, heap and stack share
 * another).
 *
 * Directory search goes straight to INT 21h: every search record carries
 * its own disk transfer area in ff_reserved, and that area is made the
 * current one before every find call, so a deeper level's search leaves
 * an outer level's search intact.  The start-up code splits the command
 * line on blanks only; platStartup splits it again from the program
 * segment prefix, grouping double-quoted words.  The C library's fopen
 * rewrites paths as Unix ones and its fread mistakes a completed read of
 * 32768 bytes for an error; hpconfig.h sends the program's calls to this
 * layer's dosFopen and dosFread instead.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <bios.h>
#include <dos.h>

#include "platform.h"

int int86(int IntNo, union REGS *In, union REGS *Out);
int read(int Fd, char *Buf, unsigned Count);
int fflush(FILE *Fp);
int close(int Fd);

/* The DOS linker leaves out a module that nothing refers to: this keeps
   the version text (version.cpp) in HEXPRY.COM. */
extern char hexpryVersion[];
char *dosVersionKept = hexpryVersion;
FILE *fdopen(int Fd, char *Mode);

/* The layout of a record's disk transfer area, and the byte after it
   that holds the attribute mask of the record's search. */
#define DTA_ATTRIB 21
#define DTA_TIME 22
#define DTA_DATE 24
#define DTA_SIZE 26
#define DTA_NAME 30
#define DTA_MASK 43

/* Attributes of entries that are never passed to the walker.  A name
   such as NUL.BIN or CON finds the device of that name, which is no file:
   reading CON would wait for the keyboard. */
#define FA_LABEL 0x08
#define FA_DEVICE 0x40
#define FA_NEVER (FA_HIDDEN | FA_SYSTEM | FA_LABEL | FA_DEVICE)

static unsigned Word(unsigned char *p)
{
    return (unsigned)p[0] | ((unsigned)p[1] << 8);
}

/* Copy the entry in Ff's transfer area into Ff's own fields. */
static void TakeEntry(struct ffblk *Ff)
{
    unsigned char *Dta;
    int i;

    Dta = (unsigned char *)Ff->ff_reserved;
    Ff->ff_attrib = (char)Dta[DTA_ATTRIB];
    Ff->ff_ftime = Word(Dta + DTA_TIME);
    Ff->ff_fdate = Word(Dta + DTA_DATE);
    Ff->ff_fsize = (unsigned long)Word(Dta + DTA_SIZE) |
                   ((unsigned long)Word(Dta + DTA_SIZE + 2) << 16);
    for (i = 0; i < HP_MAXNAME - 1 && Dta[DTA_NAME + i] != 0; i++)
        Ff->ff_name[i] = (char)Dta[DTA_NAME + i];
    Ff->ff_name[i] = '\0';
}

/* Make Ff's transfer area the current one, then call find first (0x4E,
   with Pattern and the record's mask) or find next (0x4F).  Returns 0
   when an entry was found. */
static int DosFind(struct ffblk *Ff, unsigned Function, const char *Pattern)
{
    union REGS r;

    r.x.ax = 0x1A00;
    r.x.dx = (unsigned)Ff->ff_reserved;
    int86(0x21, &r, &r);

    r.x.ax = Function << 8;
    r.x.cx = (unsigned char)Ff->ff_reserved[DTA_MASK];
    r.x.dx = (unsigned)Pattern;
    int86(0x21, &r, &r);
    if (r.x.cflag)
        return 1;
    TakeEntry(Ff);
    return 0;
}

/* DOS already leaves out what the mask does not ask for; this keeps that
   promise on drives whose redirector returns more. */
static int Wanted(struct ffblk *Ff)
{
    if (Ff->ff_attrib & FA_NEVER)
        return 0;
    if ((Ff->ff_attrib & FA_DIREC) && !(Ff->ff_reserved[DTA_MASK] & FA_DIREC))
        return 0;
    return 1;
}

int findfirst(const char *Pattern, struct ffblk *Ff, int Attrib)
{
    int done;

    Ff->ff_reserved[DTA_MASK] = (char)(Attrib & FA_DIREC);
    done = DosFind(Ff, 0x4E, Pattern);
    while (done == 0 && !Wanted(Ff))
        done = DosFind(Ff, 0x4F, NULL);
    return done;
}

int findnext(struct ffblk *Ff)
{
    int done;

    do {
        done = DosFind(Ff, 0x4F, NULL);
    } while (done == 0 && !Wanted(Ff));
    return done;
}

/* The command tail holds at most 127 characters, so at most 64 words,
   which take at most 128 bytes with their terminating NULs. */
#define TAIL_MAX 128
#define ARGS_MAX 66

static char TailText[TAIL_MAX];
static char *ArgList[ARGS_MAX];

/* Split the command tail in the program segment prefix into words:
   blanks and tabs separate them, double quotes group blanks into a word
   and are dropped, and "" stands for an empty word.  There is no escape
   character, so a quoted path may end in a backslash. */
static int SplitTail(char *First)
{
    char Raw[TAIL_MAX];
    unsigned Len;
    unsigned i;
    int Argc;
    int Quoted;
    char *Out;

    __set_es(__psp);
    Len = (unsigned)__peek_es(0x80) & 0xFF;
    if (Len > TAIL_MAX - 1)
        Len = TAIL_MAX - 1;
    for (i = 0; i < Len; i++) {
        Raw[i] = (char)__peek_es(0x81 + i);
        if (Raw[i] == '\r')
            break;
    }
    Len = i;
    __set_es(__get_ds());

    ArgList[0] = First;
    Argc = 1;
    Out = TailText;
    i = 0;
    while (Argc < ARGS_MAX - 1) {
        while (i < Len && (Raw[i] == ' ' || Raw[i] == '\t'))
            i++;
        if (i >= Len)
            break;
        ArgList[Argc++] = Out;
        Quoted = 0;
        while (i < Len && (Quoted || (Raw[i] != ' ' && Raw[i] != '\t'))) {
            if (Raw[i] == '"')
                Quoted = !Quoted;
            else
                *Out++ = Raw[i];
            i++;
        }
        *Out++ = '\0';
    }
    ArgList[Argc] = NULL;
    return Argc;
}

void platStartup(int *Argc, char ***Argv)
{
    *Argc = SplitTail(*Argc > 0 ? (*Argv)[0] : "HEXPRY");
    *Argv = ArgList;
}

/* One thread and no signals to end by: stdio's exit does the rest. */
void platEnd(int Status, const char *Message, int How)
{
    if ((How & PLAT_END_NOFLUSH) == 0)
        fflush(stdout);
    if (Message != NULL) {
        fputs(Message, (How & PLAT_END_ERROR) != 0 ? stderr : stdout);
        fflush((How & PLAT_END_ERROR) != 0 ? stderr : stdout);
    }
    exit(Status < 0 ? 1 : Status);
}

/* DOS file systems have no directory links: every directory may be
   entered. */
int platDirEnter(const char *Drive, const char *Dir)
{
    (void)Drive;
    (void)Dir;
    return 1;
}

void platDirLeave(void)
{
}

/* Open Path for reading, as DOS itself names it: the path goes to INT 21h
   unchanged.  Files are opened for reading only, whatever Mode says, and
   never created. */
FILE *dosFopen(const char *Path, const char *Mode)
{
    union REGS r;
    FILE *Fp;

    r.x.ax = 0x3D00;
    r.x.dx = (unsigned)Path;
    int86(0x21, &r, &r);
    if (r.x.cflag)
        return NULL;
    Fp = fdopen((int)r.x.ax, (char *)Mode);
    if (Fp == NULL)
        close((int)r.x.ax);
    return Fp;
}

/* Read up to Count items of Size bytes.  Counts are unsigned throughout,
   so a block of 32768 bytes is delivered as such; a read that fails sets
   the stream's error flag, one that finds the end sets its end flag. */
unsigned dosFread(char *Buf, unsigned Size, unsigned Count, FILE *Fp)
{
    unsigned Bytes;
    unsigned Got;
    unsigned Held;
    int r;

    if (Size == 0 || Count == 0)
        return 0;
    if (Fp->mode & __MODE_WRITING)
        fflush(Fp);
    if ((Fp->mode & (__MODE_READ | __MODE_EOF | __MODE_ERR)) != __MODE_READ)
        return 0;
    if (Count > 0xFFFEu / Size)
        Count = 0xFFFEu / Size;
    Bytes = Size * Count;

    Got = 0;
    Held = (unsigned)(Fp->bufread - Fp->bufpos);
    if (Held > 0) {
        if (Held > Bytes)
            Held = Bytes;
        memcpy(Buf, Fp->bufpos, Held);
        Fp->bufpos += Held;
        Got = Held;
    }
    while (Got < Bytes) {
        r = read(Fp->fd, Buf + Got, Bytes - Got);
        if (r == -1) {
            Fp->mode |= __MODE_ERR;
            break;
        }
        if (r == 0) {
            Fp->mode |= __MODE_EOF;
            break;
        }
        Got += (unsigned)r;
    }
    return Got / Size;
}
