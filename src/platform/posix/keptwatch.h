// keptwatch.h - the changes to kept folders as the kernel reports them
// (Linux inotify): one watch per kept folder tells of every entry added,
// removed or renamed in it, and of the folder itself changed, moved or
// gone, so that a kept listing can be reused for an argument without a
// lookup of its folder.  Only the walker's thread calls these.
#pragma once

#include <string>
#include <vector>

namespace posixdir {

// Watch the folder Path (as the walker spells it: ending in '/') from now
// on, before it is read; the watch's number, or -1 where there is none
// to be had (no such facility, a file system whose changes may come from
// elsewhere, no descriptor or watch to spare).  Path then has to be
// looked up each time instead.
int Watch(const std::string &Path);

// Stop the watch W (one no longer kept).
void Unwatch(int W);

// The watches with changes reported since the last call, in *Changed;
// false when the kernel lost some (its queue overflowed) and no watch
// can be trusted.
bool Changes(std::vector<int> *Changed);

// Let every watch go.
void StopWatching();

}  // namespace posixdir
