/*
 * hexpry - searches files for a byte string given in hex.
 *
 *   hexpry [options] filenames
 *     -d          search subdirectories too
 *     -s<hex>     the byte string, two hex digits per byte
 *
 * Options act on the file arguments after them.  For every file that holds
 * the string the path is printed once, then the start offset of every
 * match, overlapping ones included, as at least eight upper-case hex
 * digits.  Everything goes to standard output; the exit status is 0 after
 * a complete run and 1 when the run stops early.
 *
 * This module is the program but for main (main.cpp, or the platform's
 * entry) and the scanner it hands its files to (scanner.h); hexpry.h
 * lists its entry points.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ctypes.h"
#include "dirspan.h"
#include "hexpry.h"
#include "matcher.h"
#include "messages.h"
#include "platform/platform.h"
#include "scanner.h"

#define INPUT_BUFFER_SIZE 0x8000
#define MAX_SEARCH_STRING MATCH_MAX

/* The search state, set by the options between two file arguments. */
static int DoSubdirs = 0;
static unsigned char SearchString[MAX_SEARCH_STRING];
static int SearchStringLength = 0;
static unsigned char *InputBuffer = NULL;

/* The scanner's matcher for SearchString, built when it is decoded. */
static struct matcher Matcher;

/* The system's side of hexprySystem. */
static void *AllocBuffer(size_t Size)
{
    return malloc(Size);
}

static FILE *OpenFile(const char *Path)
{
    return HP_OPENREAD(Path);
}

static size_t ReadBlock(void *Buf, size_t Len, FILE *F)
{
    return fread(Buf, 1, Len, F);
}

static int ReadFailed(FILE *F)
{
    return ferror(F);
}

static int CloseFile(FILE *F)
{
    return fclose(F);
}

struct hexpryAccess hexprySystem = {
    AllocBuffer, OpenFile, ReadBlock, ReadFailed, CloseFile
};

/* Standard output could not be written: nothing more can be reported. */
static void OutputFailed(void)
{
    platEnd(1, MSG_WRITE_FAILED, PLAT_END_ERROR);
}

static void CheckOutput(void)
{
    if (ferror(stdout))
        OutputFailed();
}

static void PrintOffset(fileoffset Offset)
{
    char Text[MSG_OFFSET_MAX + 1];

    Text[msgFormatOffset(Text, Offset)] = '\0';
    fputs(Text, stdout);
}

static int IsHexDigit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
           (c >= 'a' && c <= 'f');
}

/* Decode the hex digits after the two-character prefix of Arg into
   SearchString.  A rejected string leaves no search string in force. */
static void DecodeSearchString(const char *Arg)
{
    int len;
    int i;
    int c;
    unsigned char *s;

    len = (int)strlen(Arg);
    memset(SearchString, 0, sizeof SearchString);
    SearchStringLength = 0;
    if (len % 2 != 0) {
        fputs(MSG_ODD_LENGTH, stdout);
        return;
    }
    if ((len - 2) / 2 > MAX_SEARCH_STRING) {
        fputs(MSG_TOO_LONG, stdout);
        return;
    }
    s = SearchString;
    for (i = 2; i < len; i++) {
        c = (unsigned char)Arg[i];
        if (!IsHexDigit(c)) {
            fputs(MSG_NOT_HEX, stdout);
            memset(SearchString, 0, sizeof SearchString);
            return;
        }
        if (c >= 'a')
            c -= 'a' - 'A';
        c = c <= '9' ? c - '0' : c - 55;
        if (i % 2 == 0) {
            *s = (unsigned char)(c << 4);
        } else {
            *s = (unsigned char)(*s + c);
            s++;
        }
    }
    SearchStringLength = (len - 2) / 2;
    if (SearchStringLength > 0)
        matchInit(&Matcher, SearchString, SearchStringLength);
}

int hexpryOption(const char *Arg)
{
    if (!HP_ISOPTPREFIX(Arg[0]))
        return 0;
    switch (Arg[1]) {
    case 'd':
    case 'D':
        DoSubdirs = 1;
        break;
    case 's':
    case 'S':
        DecodeSearchString(Arg);
        break;
    default:
        /* written byte by byte: a lone prefix puts a NUL in the message */
        fputs(MSG_BAD_OPTION, stdout);
        putc(Arg[1], stdout);
        putc('\n', stdout);
        break;
    }
    return 1;
}

/* Search one file for SearchString and print its report. */
static void ProcessFile(const char *Filename)
{
    FILE *f;
    int FilenameOutput;
    int State;
    fileoffset CurPtr;
    size_t CharsRead;
    size_t i;

    f = hexprySystem.Open(Filename);
    if (f == NULL) {
        msgPutLine(stdout, MSG_OPEN_FAILED, Filename);
        CheckOutput();
        return;
    }
    FilenameOutput = 0;
    State = 0;
    CurPtr = 0;
    while ((CharsRead = hexprySystem.Read(InputBuffer, INPUT_BUFFER_SIZE, f)) > 0) {
        i = 0;
        while (matchNext(&Matcher, &State, InputBuffer, CharsRead, &i)) {
            if (!FilenameOutput) {
                msgPutLine(stdout, MSG_HEADER, Filename);
                FilenameOutput = 1;
            }
            /* the match may have begun in an earlier block */
            PrintOffset(CurPtr + i - (size_t)SearchStringLength);
        }
        CurPtr += CharsRead;
        CheckOutput();
    }
    if (hexprySystem.Failed(f))
        msgPutLine(stdout, MSG_READ_FAILED, Filename);
    hexprySystem.Close(f);
    CheckOutput();
}

int hexpryScanFile(const char *Path)
{
    int Own;

    Own = InputBuffer == NULL;
    if (Own) {
        InputBuffer = (unsigned char *)hexprySystem.Alloc(INPUT_BUFFER_SIZE);
        if (InputBuffer == NULL)
            return 0;
    }
    ProcessFile(Path);
    if (Own) {
        free(InputBuffer);
        InputBuffer = NULL;
    }
    return 1;
}

void hexpryReset(void)
{
    DoSubdirs = 0;
    SearchStringLength = 0;
    memset(SearchString, 0, sizeof SearchString);
}

int hexpryPattern(const unsigned char **Bytes)
{
    *Bytes = SearchString;
    return SearchStringLength;
}

const struct matcher *hexpryMatcher(void)
{
    return &Matcher;
}

int hexprySubdirs(void)
{
    return DoSubdirs;
}

int hexpryRun(int argc, char **argv)
{
    int iarg;

    hexpryReset();
    if (argc <= 1) {
        fputs(MSG_USAGE, stdout);
        fflush(stdout);
        CheckOutput();
        return 1;
    }
    InputBuffer = (unsigned char *)hexprySystem.Alloc(INPUT_BUFFER_SIZE);
    if (InputBuffer == NULL) {
        fputs(MSG_NO_MEMORY, stdout);
        fflush(stdout);
        CheckOutput();
        return 1;
    }
    for (iarg = 1; iarg < argc; iarg++) {
        if (HP_ISOPTPREFIX(argv[iarg][0]))
            scanFlush();  /* an option's message follows earlier reports */
        if (hexpryOption(argv[iarg]))
            continue;
        if (SearchStringLength == 0) {
            scanFlush();
            fputs(MSG_NO_STRING, stdout);
            free(InputBuffer);
            InputBuffer = NULL;
            fflush(stdout);
            CheckOutput();
            return 1;
        }
        scanBegin(SearchString, SearchStringLength);
        dirspanEnumFiles(argv[iarg], DoSubdirs, scanFile);
    }
    scanFlush();
    free(InputBuffer);
    InputBuffer = NULL;
    fflush(stdout);
    CheckOutput();
    return 0;
}
