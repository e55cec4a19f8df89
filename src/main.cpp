/*
 * main - the program's entry on DOS and Win32: prepare the process, then
 * run (hexpry.cpp).  hexpry32's entry is platform/posix/entry.cpp.
 */
#include "hexpry.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    platStartup(&argc, &argv);
    return hexpryRun(argc, argv);
}
