// keptwatch - the changes to kept folders as the kernel reports them.
//
// A watch is asked for only on file systems whose every change passes
// through this kernel (a network or FUSE file system can be changed from
// elsewhere, unseen), and only while the descriptor limit leaves room:
// the one descriptor of the watches is held until they all go.  An event
// is queued before the call that made the change returns, so a change
// made after a folder's watch was set, and so after its read began, is
// never missed.
#include "keptwatch.h"

#include <errno.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include "descriptors.h"

namespace posixdir {

#ifdef __linux__

namespace {

// The descriptor of the watches, -1 before the first one, or -2 once the
// facility has failed this process.
int Fd = -1;

// Folders held open this many at least may the run hold, or the one
// descriptor of the watches is not taken from a limit that tight.
const int LeastFolderShare = 16;

const uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                        IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

bool Local(const char *Path)
{
    struct statfs Fs;
    if (statfs(Path, &Fs) != 0)
        return false;
    switch (static_cast<unsigned long>(Fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

int Watch(const std::string &Path)
{
    if (Fd == -2 || FolderShare() < LeastFolderShare)
        return -1;
    std::string Name = Path.empty() ? std::string(".") : Path;
    if (!Local(Name.c_str()))
        return -1;
    if (Fd == -1) {
        Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Fd < 0) {
            Fd = -2;
            return -1;
        }
    }
    // the folder as the walk found it, never a link in its place
    if (Name.size() > 1 && Name.back() == '/')
        Name.pop_back();
    int W = inotify_add_watch(Fd, Name.c_str(), Events | IN_DONT_FOLLOW);
    return W >= 0 ? W : -1;
}

void Unwatch(int W)
{
    if (Fd >= 0 && W >= 0)
        inotify_rm_watch(Fd, W);
}

bool Changes(std::vector<int> *Changed)
{
    Changed->clear();
    if (Fd < 0)
        return true;
    alignas(struct inotify_event) char Buf[16 << 10];
    for (;;) {
        ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && errno == EAGAIN)
            return true;
        if (N <= 0)
            return false;  // cannot tell what changed
        for (ssize_t At = 0; At < N;) {
            const struct inotify_event *E = reinterpret_cast<const struct inotify_event *>(Buf + At);
            At += ssize_t(sizeof *E + E->len);
            if (E->mask & IN_Q_OVERFLOW)
                return false;
            Changed->push_back(E->wd);
        }
    }
}

void StopWatching()
{
    if (Fd >= 0) {
        close(Fd);
        Fd = -1;
    }
}

#else

int Watch(const std::string &)
{
    return -1;
}

void Unwatch(int) {}

bool Changes(std::vector<int> *Changed)
{
    Changed->clear();
    return true;
}

void StopWatching() {}

#endif

}  // namespace posixdir
