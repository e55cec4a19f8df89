// scratch.h - what each scanning thread of the engine has of its own.
#pragma once

#include <cstdint>

#include "system.h"

namespace hexpry {

// A thread's read buffer and who it is.  A thread with a descriptor
// table of its own reads a file that another opened through a copy it
// opens itself, kept while it takes ranges of that file.
struct Scratch {
    enum : uint64_t { NoCopy = ~uint64_t(0) };

    unsigned char *Buf = nullptr;
    int Tag = 0;
    bool Private = false;
    bool Isolated = false;     // has taken its own table and credentials
    int Opened = 0;            // files taken before that
    uint64_t CopyOf = NoCopy;  // the Seq of the file Copy is of
    sys::File Copy;

    // Close the copy, if there is one.
    void DropCopy()
    {
        if (CopyOf != NoCopy) {
            sys::Close(Copy);
            CopyOf = NoCopy;
        }
    }
};

}  // namespace hexpry
