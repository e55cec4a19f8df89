/*
 * ctypes.h - fixed-width type names, the same on every target.
 */
#ifndef CTYPES_H
#define CTYPES_H

#include "platform/hpconfig.h"

typedef signed char int8;
typedef unsigned char uint8;
typedef unsigned char byte;
typedef HP_INT16 int16;
typedef unsigned HP_INT16 uint16;
typedef HP_INT32 int32;
typedef unsigned HP_INT32 uint32;
typedef unsigned int uint;
typedef int BOOL;

/* a byte offset within a file: 32 bits on DOS, 64 bits elsewhere */
typedef HP_OFFSET fileoffset;

#endif
