// The temporary files a save writes beside its target before renaming them over it. They are
// named ".NAME.morvellan-tmp-PID-N": hidden, after the target NAME, the process PID that writes
// it and a counter, so that a user who finds one after a crash can tell what it is. A process
// killed in the middle of a save leaves its temporary behind; the next save into that directory
// removes the ones whose process is gone.
#pragma once

#include <string>

namespace mv {

// The marker between the target's name and the process number.
inline constexpr const char* SaveTemporaryMarker = ".morvellan-tmp-";

// A new temporary name beside Target (unique in this process). A target name too long to take
// the marker is shortened in the temporary's name (the file system's 255-byte limit).
std::string SaveTemporaryName(const std::string& Target);

// Whether Name (a file name without its directory) is one of our temporaries; Pid receives the
// process that wrote it.
bool IsSaveTemporaryName(const std::string& Name, long& Pid);

// Removes the temporaries in Directory that a process no longer running left behind: regular
// files of ours (named as above, owned by this user) whose process does not exist. Files of
// running processes, of other users and of any other name are never touched. Each directory is
// looked at once per process (the first save into it); answers the files removed.
int RemoveStaleSaveTemporaries(const std::string& Directory);

} // namespace mv
