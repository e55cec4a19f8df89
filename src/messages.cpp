/*
 * messages - the report line format (see messages.h).
 */
#include <stdio.h>
#include <string.h>

#include "messages.h"

/* The two hex digits of every byte value, byte 0 first. */
static const char Pairs[] =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
    "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
    "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
    "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
    "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
    "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
    "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

int msgFormatOffset(char *Out, fileoffset Offset)
{
    fileoffset Rest;
    uint32 Low;
    int Digits;
    int i;

    /* what lies past the first eight digits, shifted in two steps so that
       a 32-bit offset is never shifted by its own width */
    Rest = Offset >> 16;
    Rest >>= 16;
    if (Rest == 0) {
        /* the usual case, eight digits, two at a time */
        Low = (uint32)Offset;
        memcpy(Out, Pairs + 2 * (int)(Low >> 24), 2);
        memcpy(Out + 2, Pairs + 2 * (int)((Low >> 16) & 255), 2);
        memcpy(Out + 4, Pairs + 2 * (int)((Low >> 8) & 255), 2);
        memcpy(Out + 6, Pairs + 2 * (int)(Low & 255), 2);
        Out[8] = '\n';
        return 9;
    }
    Digits = 8;
    while (Rest != 0) {
        Digits++;
        Rest >>= 4;
    }
    for (i = Digits - 1; i >= 0; i--) {
        Out[i] = "0123456789ABCDEF"[(int)(Offset & 15)];
        Offset >>= 4;
    }
    Out[Digits] = '\n';
    return Digits + 1;
}

void msgPutLine(FILE *Out, const char *Text, const char *Item)
{
    fputs(Text, Out);
    fputs(Item, Out);
    putc('\n', Out);
}

void msgPutReason(FILE *Out, const char *Text, const char *Item, const char *Reason)
{
    fprintf(Out, "%s%s: %s\n", Text, Item, Reason);
    fflush(Out);
}
