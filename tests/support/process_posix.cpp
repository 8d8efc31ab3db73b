// The runner of the built programs on POSIX systems: fork and exec, the umask, the user and
// the resource limits set in the child, both pipes read with poll.
#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "support/process.hpp"

namespace paltex::test {

namespace {

// Held from the making of the pipes until the fork has returned in the parent. The child's copy
// stays locked, which does no harm since the child only goes on to execv or _exit.
std::mutex starting;

}  // namespace

// Forks, sets the child up step by step and execs the program, while the parent gathers both
// outputs until they end and only then reaps the child. A set-up step that fails in the child
// shows up as an ordinary exit status from 123 to 127, not as an exception.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    int out_pipe[2], err_pipe[2];
    // The pipes are closed on exec, and made and forked under one lock, so that runs started at
    // once from several threads do not hand each other's pipes to their children (a pipe held
    // open by another child would not end until that child did).
    std::unique_lock lock(starting);
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.stdout_path.empty()) {
            dup2(out_pipe[1], STDOUT_FILENO);
        } else {
            // The file must exist already: it is neither created nor truncated. The parent's
            // output pipe then simply ends without a byte.
            const int fd = open(options.stdout_path.c_str(), O_WRONLY);
            if (fd < 0) _exit(125);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        dup2(err_pipe[1], STDERR_FILENO);
        // The copies made by dup2 do not carry FD_CLOEXEC, so they outlive the exec while the
        // originals go.
        close(out_pipe[0]), close(out_pipe[1]), close(err_pipe[0]), close(err_pipe[1]);
        if (options.close_stdout) close(STDOUT_FILENO);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (options.umask) umask(static_cast<mode_t>(*options.umask));
        // The group goes first: once the user is given up, the process may no longer have the
        // right to change its group.
        if (options.user && (setgid(*options.user) != 0 || setuid(*options.user) != 0)) _exit(124);
        if (options.file_size_limit) {
            const rlim_t bytes = *options.file_size_limit;
            // Soft and hard limit are set alike, so an unprivileged program cannot raise its own
            // limit again.
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_space_limit) {
            const rlim_t bytes = *options.address_space_limit;
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.stack_limit) {
            const rlim_t bytes = *options.stack_limit;
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_STACK, &limit);
        }
#ifdef __linux__
        if (options.processors) {
            cpu_set_t set, given;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof given, &given) != 0) _exit(123);
            unsigned taken = 0;
            // Picks from the processors this process may use, not from number 0 up: with 2, 3 and
            // 6 allowed and two wanted, the set is 2 and 3. Wanting none leaves the set empty,
            // which the kernel refuses, giving status 123.
            for (int cpu = 0; cpu < CPU_SETSIZE && taken < *options.processors; ++cpu) {
                if (CPU_ISSET(cpu, &given)) CPU_SET(cpu, &set), ++taken;
            }
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(123);
        }
#endif
        if (options.open_files_limit) {
            const rlim_t count = *options.open_files_limit;
            const rlimit limit{count, count};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // execv searches no PATH, and a relative program name is resolved after the chdir above,
        // so against options.directory.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    lock.unlock();
    // While the parent kept a write end open, its reads would never come to an end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    const bool timed = options.timeout_seconds || options.end_after_ms;
    // When both times are set, end_after_ms decides the deadline.
    const auto deadline = std::chrono::steady_clock::now() +
                          (options.end_after_ms ? std::chrono::milliseconds(*options.end_after_ms)
                                                : std::chrono::seconds(options.timeout_seconds.value_or(0)));
    bool killed = false;
    while (open_count > 0) {
        int wait_ms = -1;
        if (timed && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A passed deadline must give 0, since poll takes a negative time as waiting without
            // end.
            wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = poll(fds, 2, wait_ms);
        if (ready == 0 && !killed) {
            kill(pid, options.end_after_ms ? options.end_signal : SIGKILL);
            killed = true;
            // Reading goes on after the signal, now with no time limit, so output already in the
            // pipes is kept. A program that catches end_signal can still write and exit with a
            // status.
            continue;
        }
        // An interrupted poll is tried again, with the time left worked out afresh.
        if (ready < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                // poll passes over negative descriptors, so the other pipe can be read on alone.
                fds[i].fd = -1;
                --open_count;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, as it also gives the resource usage of this one child.
    wait4(pid, &status, 0, &usage);
    result.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace paltex::test
