// Runs a built program as a process for the tests: standard input from /dev/null, standard
// output and error captured through files in a scratch directory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mv::test {

struct TRun {
    int Status = -1; // the exit status, or -1 when the program did not exit normally
    std::string Out, Err;
    std::string StartError; // why the program could not be started; empty when it ran
};

// The whole of a file, which is then removed.
inline std::string TakeFile(const std::string& Name) {
    std::string Text;
    {
        std::ifstream F(Name, std::ios::binary);
        Text.assign(std::istreambuf_iterator<char>(F), {});
    }
    std::remove(Name.c_str());
    return Text;
}

// Runs Words (the program's path first) with the environment Env (null-terminated), in the
// working directory Cwd when given, and waits for it.
inline TRun RunProcess(std::vector<std::string> Words, const std::string& ScratchDir,
                       char* const* Env, const std::string& Cwd = "") {
    const std::string OutName = ScratchDir + "/.stdout", ErrName = ScratchDir + "/.stderr";
    std::vector<char*> Argv;
    for (std::string& W : Words) Argv.push_back(W.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!Cwd.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Cwd.c_str());
    pid_t Pid = 0;
    const int Error = posix_spawn(&Pid, Words[0].c_str(), &Actions, nullptr, Argv.data(), Env);
    posix_spawn_file_actions_destroy(&Actions);
    TRun R;
    if (Error != 0) {
        R.StartError = "cannot start " + Words[0] + ": " + std::strerror(Error);
        return R;
    }
    int Status = 0;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = TakeFile(OutName);
    R.Err = TakeFile(ErrName);
    return R;
}

} // namespace mv::test
