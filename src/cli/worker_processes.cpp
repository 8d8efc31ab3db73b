/*
 * Spreads numbered pieces of work over forked processes and reports their results in order of
 * number. The workers draw numbers from a counter in shared memory and send each result as a
 * record through a pipe of their own. The parent polls the pipes, puts the records together and
 * reports each result once all before it are reported. Where one worker is enough or no shared
 * memory is to be had, the work runs in this process instead.
 */
#include "cli/worker_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "files/file_io.hpp"

namespace paltex {

namespace {

using Counter = std::atomic<std::uint64_t>;
static_assert(Counter::is_always_lock_free, "the counter is shared between processes");

// A result on its way from a worker to the parent: this header, then `length` bytes of text
// and `notes_length` bytes of notes.
struct RecordHeader {
    std::uint64_t index;
    std::uint64_t length;
    std::uint64_t notes_length;
    std::int32_t status;
    // Fills the header up to a multiple of eight bytes, so that no uninitialised padding goes into
    // the pipe.
    std::int32_t unused;
};

[[noreturn]] void serve(int fd, Counter& next, std::size_t count,
                        const std::function<WorkResult(std::size_t)>& work) {
    // fetch_add gives each number to one worker only, and a fast worker simply draws more. The
    // counter ends above `count`, which does no harm.
    for (std::uint64_t i; (i = next.fetch_add(1)) < count;) {
        const WorkResult result = work(static_cast<std::size_t>(i));
        const RecordHeader header{i, result.text.size(), result.notes.size(), result.status, 0};
        std::vector<std::uint8_t> record(sizeof header);
        std::memcpy(record.data(), &header, sizeof header);
        record.insert(record.end(), result.text.begin(), result.text.end());
        record.insert(record.end(), result.notes.begin(), result.notes.end());
        if (!write_all(fd, record)) break;
    }
    _exit(0);  // nothing of the parent's (buffered output, destructors) runs twice
}

struct Worker {
    pid_t pid;
    int fd;
    std::string pending;  // bytes of a record not complete yet
};

// Takes every complete record off the front of `pending`.
void take_records(std::string& pending, std::vector<std::optional<WorkResult>>& results) {
    std::size_t at = 0;
    while (pending.size() - at >= sizeof(RecordHeader)) {
        RecordHeader header;
        std::memcpy(&header, pending.data() + at, sizeof header);
        // A read may end inside a record: with a 32-byte header and 10 bytes of text, 40 pending
        // bytes stay until the last two arrive.
        if (pending.size() - at - sizeof header < header.length + header.notes_length) break;
        if (header.index < results.size()) {
            const std::size_t text_at = at + sizeof header;
            results[header.index] = WorkResult{pending.substr(text_at, header.length),
                                               pending.substr(text_at + header.length, header.notes_length),
                                               header.status};
        }
        at += sizeof header + header.length + header.notes_length;
    }
    pending.erase(0, at);
}

}  // namespace

void run_work(std::size_t count, unsigned workers, const std::function<WorkResult(std::size_t)>& work,
              const std::function<WorkResult(std::size_t)>& lost,
              const std::function<void(std::size_t, const WorkResult&)>& report) {
    // There are never more workers than pieces; a count of 0 gives no workers and ends in the
    // plain loop below.
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
    void* shared = workers > 1 ? mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE,
                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                               : MAP_FAILED;
    if (shared == MAP_FAILED) {
        for (std::size_t i = 0; i < count; ++i) report(i, work(i));
        return;
    }
    Counter& next = *new (shared) Counter(0);

    std::fflush(nullptr);  // what is buffered is printed once, by this process
    std::vector<Worker> started;
    for (unsigned k = 0; k < workers; ++k) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            // A read end kept open here would stop an earlier worker's writes from failing once
            // the parent is gone.
            for (const Worker& w : started) close(w.fd);
            serve(ends[1], next, count, work);
        }
        // The parent must drop its write end before the next fork; while any copy is open, the
        // read below never sees the end of this pipe.
        close(ends[1]);
        if (pid < 0) {
            close(ends[0]);
            break;
        }
        started.push_back({pid, ends[0], {}});
    }

    std::vector<std::optional<WorkResult>> results(count);
    std::size_t reported = 0;
    const auto report_ready = [&] {
        // Stops at the first gap: if result 1 arrives before 0 it waits, and both are reported
        // when 0 comes.
        for (; reported < count && results[reported]; ++reported) {
            report(reported, *results[reported]);
            results[reported].reset();
        }
    };
    if (started.empty()) {  // no process could be started: the work is done here
        for (std::uint64_t i; (i = next.fetch_add(1)) < count;) results[i] = work(static_cast<std::size_t>(i));
    }
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        for (const Worker& w : started) {
            if (w.fd >= 0) polled.push_back({w.fd, POLLIN, 0});
        }
        if (polled.empty()) break;
        if (poll(polled.data(), polled.size(), -1) < 0) continue;
        for (const pollfd& p : polled) {
            if (p.revents == 0) continue;
            Worker& w = *std::find_if(started.begin(), started.end(), [&](const Worker& x) { return x.fd == p.fd; });
            char buffer[65536];
            const ssize_t got = read(w.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // Zero bytes mean that the worker has ended, finished or not; an incomplete record it
            // left in `pending` is never used.
            if (got <= 0) {
                close(w.fd);
                w.fd = -1;
                continue;
            }
            w.pending.append(buffer, static_cast<std::size_t>(got));
            take_records(w.pending, results);
        }
        report_ready();
    }
    // All pipes are closed by now, so this collects the ended workers and leaves no zombies.
    for (const Worker& w : started) {
        while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    munmap(shared, sizeof(Counter));
    // Fills the gaps left by workers that died with a piece in hand. It starts at `reported`
    // because results already reported were reset and would look lost. If 3 is missing while 4 and
    // 5 wait, lost(3) lets all three out.
    for (std::size_t i = reported; i < count; ++i) {
        if (!results[i]) results[i] = lost(i);
    }
    report_ready();
}

}  // namespace paltex
