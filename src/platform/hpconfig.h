/*
 * hpconfig.h - every platform knob of hexpry in one place.
 *
 * The shared modules never test a platform macro; they use the names
 * defined here.  One section per target:
 *   HEXPRY_DOS  (set on the bcc command line)  16-bit DOS program
 *   _WIN32      (set by the compiler)           Win32 console program
 *   otherwise                                   POSIX console program
 *
 * Each section defines:
 *   HP_INT16 HP_INT32      the C types that are 16 and 32 bits wide
 *   HP_OFFSET              unsigned type of file offsets
 *   HP_MAXDRIVE .. HP_MAXPATH  sizes of the walker's path buffers
 *   HP_MAXNAME             size of the name field of a directory entry
 *   HP_FINDSTATE           the platform's directory search state, kept in
 *                          each search record
 *   HP_HAS_DRIVES          1 when "C:" starts a path
 *   HP_CUTS_NAMES          1 when the file system itself cuts a name longer
 *                          than HP_MAXFILE - 1 or an extension longer than
 *                          HP_MAXEXT - 1, so that cutting them names the
 *                          same files
 *   HP_ISSEP(c)            c separates path components
 *   HP_DIRSEP              separator the walker appends
 *   HP_ISOPTPREFIX(c)      c starts an option
 *   HP_OPENREAD(Path)      open a file the walker found for binary reading
 *                          (a FILE *, NULL when it cannot be opened)
 */
#ifndef HPCONFIG_H
#define HPCONFIG_H

#if defined(HEXPRY_DOS)

#define HP_INT16 int
#define HP_INT32 long
#define HP_OFFSET unsigned long
#define HP_MAXDRIVE 3
#define HP_MAXDIR 66
#define HP_MAXFILE 9
#define HP_MAXEXT 5
#define HP_MAXPATH 80
#define HP_MAXNAME 13
/* the 43-byte disk transfer area of this record's own search, then the
   attribute mask that search was started with */
#define HP_FINDSTATE char ff_reserved[44]
#define HP_HAS_DRIVES 1
#define HP_CUTS_NAMES 1
#define HP_ISSEP(c) ((c) == '\\' || (c) == '/')
#define HP_DIRSEP '\\'
#define HP_ISOPTPREFIX(c) ((c) == '-' || (c) == '/')
/* bcc's fopen rewrites the path as if it were a Unix one (a second dot or
   a '~' becomes '_', long paths are cut) and its fread takes a completed
   read of 32768 bytes for an error; the DOS layer (src/platform/dos) has
   its own of both */
#define fopen dosFopen
#define fread dosFread
struct __stdio_file *dosFopen();
unsigned dosFread();
#define HP_OPENREAD(Path) fopen((Path), "rb")

#elif defined(_WIN32)

/* Names are UTF-16 in the system and generalised UTF-8 in the shared
   modules (src/platform/win32): one UTF-16 unit takes at most three bytes,
   so the buffers hold a path of 32,767 units and a name of 255. */
#define HP_INT16 short
#define HP_INT32 int
#define HP_OFFSET unsigned long long
#define HP_MAXDRIVE 3
#define HP_MAXDIR (3 * 32767 + 1)
#define HP_MAXFILE (3 * 255 + 1)
#define HP_MAXEXT (3 * 255 + 1)
#define HP_MAXPATH (3 * 32767 + 1)
#define HP_MAXNAME (3 * 255 + 1)
#define HP_FINDSTATE void *ff_reserved
#define HP_HAS_DRIVES 1
#define HP_CUTS_NAMES 0
#define HP_ISSEP(c) ((c) == '\\' || (c) == '/')
#define HP_DIRSEP '\\'
#define HP_ISOPTPREFIX(c) ((c) == '-' || (c) == '/')
/* opened by its \\?\ name, so a file called aux or nul.txt is that file
   and never the device */
#define HP_OPENREAD(Path) platOpenRead(Path)
/* What the shared modules write to stdout goes to the layer's writer
   (win32/conout.cpp): UTF-16 to a console, UTF-8 to a file or pipe, CR
   LF line ends, large blocks.  Other streams reach the C library as
   before.  The layer's own files define HP_WIN32_LAYER and see the C
   library's names. */
#ifndef HP_WIN32_LAYER
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif
int w32Putc(int C, FILE *F);
int w32Fputs(const char *S, FILE *F);
size_t w32Fwrite(const void *P, size_t Size, size_t N, FILE *F);
int w32Fflush(FILE *F);
int w32Ferror(FILE *F);
#ifdef __cplusplus
}
#endif
#undef putc
#undef fputs
#undef fwrite
#undef fflush
#undef ferror
#define putc(c, f) w32Putc((c), (f))
#define fputs(s, f) w32Fputs((s), (f))
#define fwrite(p, s, n, f) w32Fwrite((p), (s), (n), (f))
#define fflush(f) w32Fflush(f)
#define ferror(f) w32Ferror(f)
#endif

#else

/* POSIX: a leading '/' is an absolute path, not an option; a backslash is
   an ordinary name character; there are no drives; paths may be as long
   as PATH_MAX (4096) and names as long as NAME_MAX (255). */
#define HP_INT16 short
#define HP_INT32 int
#define HP_OFFSET unsigned long long
#define HP_MAXDRIVE 3
#define HP_MAXDIR 4096
#define HP_MAXFILE 256
#define HP_MAXEXT 256
#define HP_MAXPATH 4096
#define HP_MAXNAME 256
#define HP_FINDSTATE void *ff_reserved
#define HP_HAS_DRIVES 0
#define HP_CUTS_NAMES 0
#define HP_ISSEP(c) ((c) == '/')
#define HP_DIRSEP '/'
#define HP_ISOPTPREFIX(c) ((c) == '-')
/* a name the walker listed as a plain file may have become a FIFO or a
   device since: platOpenRead neither waits on one nor reads it */
#define HP_OPENREAD(Path) platOpenRead(Path)

#endif

#endif
