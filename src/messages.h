/*
 * messages.h - everything the program prints, in one place: the text of
 * every message and the format of the report lines.
 *
 * A file's report is a header line (a blank line, then the path) and one
 * line per match with its start offset as at least eight upper-case hex
 * digits.  Messages about a file are its text, the path and a line feed.
 * Everything goes to standard output but MSG_WRITE_FAILED and
 * MSG_FOLDER_UNREADABLE, which go to standard error.  Every build prints through these, so the bytes are the
 * same on each.
 */
#ifndef MESSAGES_H
#define MESSAGES_H

#include <stddef.h>
#include <stdio.h>

#include "ctypes.h"

/* Printed as they are. */
#define MSG_USAGE \
    "Usage is hexpry [options] filenames\n" \
    "Valid options:\n-d searches subdirectories\n" \
    "-s<string> is a hex string.  For example, to search for \n" \
    "carriage return/line feed pairs, specify -s0D0A\n" \
    "You can search for the nul character.\n"
#define MSG_ODD_LENGTH "Invalid search string--must be even length\n"
#define MSG_TOO_LONG "Invalid search string--must be at most 100 bytes\n"
#define MSG_NOT_HEX "Invalid character in search string--must be hex digit\n"
#define MSG_NO_MEMORY "Unable to allocate memory\n"
#define MSG_NO_STRING "Must define a search string\n"
#define MSG_WRITE_FAILED "Error writing output\n"

/* Followed by one item and a line feed: the option character, or the
   path of the file. */
#define MSG_BAD_OPTION "Invalid option character "
#define MSG_OPEN_FAILED "Error opening file "
#define MSG_READ_FAILED "Error reading file "
/* Followed by the folder's path, ": ", the system's reason and a line
   feed, on standard error: a folder the walk could not list or enter,
   whose files and subfolders are left out.  Standard output and the exit
   status stay as they are, so that scripts reading the reports see no
   change. */
#define MSG_FOLDER_UNREADABLE "Error reading folder "

/* What comes before the path in a report's header line. */
#define MSG_HEADER "\n"

/* The longest offset line: sixteen hex digits and a line feed. */
#define MSG_OFFSET_MAX 17

#ifdef __cplusplus
extern "C" {
#endif

/* Write the offset line of Offset (at least eight upper-case hex digits,
   as many more as the value needs, and a line feed) to Out, which holds
   MSG_OFFSET_MAX characters; returns how many were written. */
int msgFormatOffset(char *Out, fileoffset Offset);

/* Print the line Text, Item and a line feed on Out. */
void msgPutLine(FILE *Out, const char *Text, const char *Item);

/* Print the line Text, Item, ": ", Reason and a line feed on Out, in one
   call, so that lines of two threads never mix. */
void msgPutReason(FILE *Out, const char *Text, const char *Item, const char *Reason);

#ifdef __cplusplus
}
#endif

#endif
