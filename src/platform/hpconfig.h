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

#define HP_INT16 short
#define HP_INT32 int
#define HP_OFFSET unsigned long long
#define HP_MAXDRIVE 3
#define HP_MAXDIR 256
#define HP_MAXFILE 256
#define HP_MAXEXT 256
#define HP_MAXPATH 260
#define HP_MAXNAME 260
#define HP_FINDSTATE void *ff_reserved
#define HP_HAS_DRIVES 1
#define HP_CUTS_NAMES 0
#define HP_ISSEP(c) ((c) == '\\' || (c) == '/')
#define HP_DIRSEP '\\'
#define HP_ISOPTPREFIX(c) ((c) == '-' || (c) == '/')
#define HP_OPENREAD(Path) fopen((Path), "rb")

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
