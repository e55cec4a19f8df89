// Access to the program's private pieces, for the unit tests.
#pragma once

#include <string>
#include <vector>

namespace hexprytest {

// Clear the search state as at program start.
void ResetState();

// Hand one argument to the option decoder; returns its result and puts
// what it printed into *Printed.
int Option(const std::string &Arg, std::string *Printed);

// The search string in force and the subdirectory flag.
std::vector<unsigned char> Pattern();
bool Subdirs();

// Scan one file with the search string in force; returns what was printed.
std::string ScanFile(const std::string &Path);

// Write Data to a fresh temporary file and return its path.
std::string WriteTempFile(const std::vector<unsigned char> &Data);

// A folder made afresh under /tmp, its name beginning with Prefix
// ("/tmp/hexpry-walk-"); empty when none could be made.
std::string MakeTempDir(const std::string &Prefix);

// Write Data to the file Rel below the folder Dir, making the folders on
// the way; false when it could not be written.
bool PutFile(const std::string &Dir, const std::string &Rel, const std::string &Data);

// Remove the folder Dir and everything below it, links not followed;
// false when something could not be removed.
bool RemoveTree(const std::string &Dir);

// The offsets of a scanner report, in the order printed.
std::vector<unsigned long long> ReportOffsets(const std::string &Report);

// Every start offset of Pat in Data, by brute force.
std::vector<unsigned long long> NaiveSearch(const std::vector<unsigned char> &Data,
                                            const std::vector<unsigned char> &Pat);

// Run the program's entry with Args after the program name; returns its
// exit status and puts what it printed into *Printed.
int RunMain(const std::vector<std::string> &Args, std::string *Printed);

// Make the program's allocations fail while true.
extern bool FailAllocation;

// Set the search string to Pat through the decoder.
void SetPattern(const std::vector<unsigned char> &Pat);

}  // namespace hexprytest
