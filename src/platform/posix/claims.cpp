// claims - the listings of folders with files handed to the scan.  The
// walker counts the files it hands from each listing, the scanners count
// those they are done with, on another line, so that neither count is a
// line the other side writes at every file; the walker alone compares
// them, as it looks at the oldest listings held.  Each file carries its
// listing to its opens (sys::TakeFound, File::Found), so a name the user
// typed in a folder being walked is never taken for a found file, and no
// table is looked up by path.
#include "claims.h"

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "descent.h"
#include "descriptors.h"

namespace posixdir {

namespace {

// The listings held, oldest first; the walker's alone (it alone claims
// and lets go), made once and never destroyed: workers may still release
// at exit.
std::deque<std::shared_ptr<const Listing>> &Order()
{
    static auto *O = new std::deque<std::shared_ptr<const Listing>>;
    return *O;
}

// The listing claimed for the file the walker hands over next, and the
// file's name (the walk's copy) by which the claim knows its file.
thread_local const Listing *Pending = nullptr;
thread_local const char *PendingName = nullptr;
thread_local size_t PendingLen = 0;

bool Spent(const Listing &L)
{
    return L.Done.load(std::memory_order_acquire) >= L.Handed;
}

// Look at the two oldest listings held, letting go of one whose claims
// are spent (for a reader to free) and putting one still claimed at the
// back: so what is held stays near what the scan has not finished with.
void Sweep(std::deque<std::shared_ptr<const Listing>> &O)
{
    for (int Look = 0; Look < 2 && !O.empty(); Look++) {
        std::shared_ptr<const Listing> L = std::move(O.front());
        O.pop_front();
        if (Spent(*L)) {
            L->InClaims = false;
            Bury(std::move(L));
        } else {
            O.push_back(std::move(L));
        }
    }
}

}  // namespace

void Claim(const std::shared_ptr<const Listing> &L, const char *Name, size_t Len)
{
    if (Pending != nullptr) {
        Release(Pending);  // claimed for a file that was never handed over
        Pending = nullptr;
    }
    L->Handed++;  // first, so that the sweep below never finds L spent
    if (!L->InClaims) {
        CloseDeferred();  // the walker's thread shares the table
        std::deque<std::shared_ptr<const Listing>> &O = Order();
        O.push_back(L);
        L->InClaims = true;
        Sweep(O);
    }
    Pending = L.get();
    PendingName = Name;
    PendingLen = Len;
}

const Listing *TakeClaim(const char *Path, const char **Name)
{
    const Listing *L = Pending;
    Pending = nullptr;
    if (L == nullptr)
        return nullptr;
    // the claim is this file's: its path is as long as the listing's and
    // the name, and ends in the name (the walk builds it of the two)
    const size_t Len = L->Path.size();
    if (strlen(Path) != Len + PendingLen || memcmp(Path + Len, PendingName, PendingLen) != 0) {
        Release(L);  // a claim no file took: spent at once
        return nullptr;
    }
    *Name = Path + Len;
    return L;
}

void Release(const Listing *L)
{
    L->Done.fetch_add(1, std::memory_order_acq_rel);
}

void LetGoSpent()
{
    std::deque<std::shared_ptr<const Listing>> &O = Order();
    std::vector<std::shared_ptr<const Listing>> Gone;  // let go after
    std::deque<std::shared_ptr<const Listing>> Kept;
    for (std::shared_ptr<const Listing> &L : O) {
        if (Spent(*L)) {
            L->InClaims = false;
            Gone.push_back(std::move(L));
        } else {
            Kept.push_back(std::move(L));
        }
    }
    O.swap(Kept);
    Gone.clear();
    CloseDeferred();  // the caller's thread shares the table
}

}  // namespace posixdir
