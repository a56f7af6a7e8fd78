#include "platform/core/Temporaries.h"

#include "platform/core/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {
// Room for the marker, a process number and a counter within a 255-byte file name.
constexpr size_t MaxTemporaryStem = 200;
} // namespace

std::string SaveTemporaryName(const std::string& Target) {
    static std::atomic<unsigned> Counter{0};
    std::string Stem = ExtractFileName(Target);
    if (Stem.size() > MaxTemporaryStem) Stem.resize(MaxTemporaryStem);
    return ExtractFilePath(Target) + "." + Stem + SaveTemporaryMarker +
           std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(Counter++);
}

bool IsSaveTemporaryName(const std::string& Name, long& Pid) {
    // "." NAME ".morvellan-tmp-" PID "-" N, with NAME not empty and PID, N decimal.
    if (Name.size() < 2 || Name[0] != '.') return false;
    const size_t At = Name.rfind(SaveTemporaryMarker);
    if (At == std::string::npos || At < 2) return false;
    const std::string Tail = Name.substr(At + std::strlen(SaveTemporaryMarker));
    const size_t Dash = Tail.find('-');
    if (Dash == std::string::npos || Dash == 0 || Dash + 1 >= Tail.size() || Dash > 9) return false;
    for (size_t i = 0; i < Tail.size(); ++i)
        if (i != Dash && (Tail[i] < '0' || Tail[i] > '9')) return false;
    Pid = std::stol(Tail.substr(0, Dash));
    return Pid > 0;
}

int RemoveStaleSaveTemporaries(const std::string& Directory) {
    static std::mutex Lock;
    static std::set<std::string> Seen;
    const std::string Dir = Directory.empty() ? std::string(".") : Directory;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (!Seen.insert(Dir).second) return 0;
    }
    DIR* D = ::opendir(Dir.c_str());
    if (!D) return 0;
    int Removed = 0;
    const std::string Prefix = Dir.back() == '/' ? Dir : Dir + "/";
    while (dirent* E = ::readdir(D)) {
        long Pid;
        if (!IsSaveTemporaryName(E->d_name, Pid)) continue;
        const std::string Path = Prefix + E->d_name;
        struct stat St;
        if (::lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != ::geteuid())
            continue;
        // Only a process that does not exist left it for good; a running one may still be
        // writing (or have reused the number: then the file waits for a later save).
        if (Pid == static_cast<long>(::getpid())) continue;
        if (::kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH) continue;
        if (::unlink(Path.c_str()) == 0) ++Removed;
    }
    ::closedir(D);
    return Removed;
}

} // namespace mv
