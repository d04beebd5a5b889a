#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the batch tool as a user would, in a given folder, and collects its
// exit status and what it printed.

namespace qarn::offline::test
{

struct ProgramRun
{
    int exitStatus = -1;
    std::string out; // standard output
    std::string err; // standard error

    /** Standard output split into lines. */
    std::vector<std::string> outLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in (out);
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
        return lines;
    }
};

inline std::string slurp (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/** Runs `program` with `args` in `folder`. Standard output and error go to
    files in `folder` (so standard error is not a terminal), unless
    `errorOnTerminal`, which gives it a pseudo-terminal instead. */
inline ProgramRun runProgram (const std::string& program, const std::vector<std::string>& args,
                              const std::string& folder, bool errorOnTerminal = false)
{
    const std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    int master = -1, slave = -1;
    if (errorOnTerminal && openpty (&master, &slave, nullptr, nullptr, nullptr) == 0)
        posix_spawn_file_actions_adddup2 (&actions, slave, 2);
    else
        posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv { const_cast<char*> (program.c_str()) };
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    ProgramRun run;
    pid_t pid = 0;
    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
    {
        if (slave >= 0)
            close (slave);
        if (master >= 0) // keep draining the terminal, or the program blocks on a full one
        {
            char chunk[4096];
            for (;;)
            {
                pollfd p { master, POLLIN, 0 };
                if (poll (&p, 1, 20000) <= 0)
                    break;
                const auto got = read (master, chunk, sizeof (chunk));
                if (got <= 0)
                    break;
                run.err.append (chunk, (size_t) got);
            }
        }
        int status = 0;
        waitpid (pid, &status, 0);
        run.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    if (master >= 0)
        close (master);

    run.out = slurp (outPath);
    if (! errorOnTerminal)
        run.err = slurp (errPath);
    unlink (outPath.c_str());
    unlink (errPath.c_str());
    return run;
}

} // namespace qarn::offline::test
