/*
 * version.cpp - the release a copy of the program belongs to.
 *
 * The text is held, never printed: `strings` on any of the programs (or
 * a look through the file) shows which release a copy is, and the output
 * and options stay as they are.  The build sets HP_VERSION from the
 * project's version (CMake; the DOS build script reads the same line).
 */
char hexpryVersion[] = "hexpry version " HP_VERSION;
