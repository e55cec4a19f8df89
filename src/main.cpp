/*
 * main - the program's entry: prepare the process, then run (hexpry.cpp).
 */
#include "hexpry.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    platStartup(&argc, &argv);
    return hexpryRun(argc, argv);
}
