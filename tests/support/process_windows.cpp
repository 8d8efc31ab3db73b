// The runner of the built programs on Windows: CreateProcessW with the command line quoted as
// the C runtimes split it, standard output and error read on threads of their own (a child
// that fills one pipe while the other is read cannot stall), a timeout, the peak working set.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace paltex::test {

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

// One argument as the C runtimes' parser (and CommandLineToArgvW) gives it back: quoted when
// empty or holding a space, a tab or a quote; a quote escaped by a backslash, and the
// backslashes before a quote, the closing one included, doubled.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L'"';
}

// The program's name is split by other rules (no escapes): it is only quoted.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& arg : args) line += L" " + quoted(wide(arg));
    return line;
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

void make_pipe(Handle& read_end, Handle& write_end) {
    if (!CreatePipe(read_end.out(), write_end.out(), nullptr, 0)) throw std::runtime_error("CreatePipe failed");
}

void read_all(HANDLE from, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

// A child that dies while it starts, before any of its own code has run, is reported as
// ERROR_INTERNAL_ERROR. Wine does that now and then when many programs start at once (two tests
// of one run under eight jobs, once); nothing of the child ran, so it is started again.
constexpr int START_ATTEMPTS = 5;

// Handles are made inheritable only for the instant of one CreateProcessW, under this lock, so
// that runs started at once from several threads do not inherit each other's pipes (a pipe
// held open by another child would never end).
std::mutex starting;

PROCESS_INFORMATION start(const std::wstring& program, std::wstring& line, const std::filesystem::path& directory,
                          HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring where = directory.empty() ? std::wstring() : directory.wstring();
    const std::lock_guard lock(starting);
    for (const HANDLE h : {in, out, err}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        if (attempt > 0) Sleep(50 * attempt);
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           where.empty() ? nullptr : where.c_str(), &startup, &process)) {
            error = ERROR_SUCCESS;
            break;
        }
        error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    for (const HANDLE h : {in, out, err}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (error != ERROR_SUCCESS) throw std::runtime_error("CreateProcessW failed (" + std::to_string(error) + ")");
    return process;
}

// An exit code of an exception's (0xC0000005 and the like) is the process ended by it.
constexpr DWORD EXCEPTION_CODES = 0xC0000000;

// One run of the program; a run that has not ended after `wait_ms` is ended (ENDED_FOR_TIMEOUT).
ProcessResult run_once(const std::string& program, const std::vector<std::string>& args,
                       const ProcessOptions& options, DWORD wait_ms) {
    if (options.umask || options.file_size_limit || options.address_space_limit || options.stack_limit ||
        options.open_files_limit || options.processors || options.end_after_ms ||
        options.close_stdout || options.user) {
        throw std::runtime_error(std::string("run_process: ") + NO_POSIX_PROCESSES);
    }
    const std::wstring path = std::filesystem::absolute(std::filesystem::path(wide(program))).wstring();
    std::wstring line = command_line(path, args);
    Handle in_read, in_write, out_read, out_write, err_read, err_write;
    make_pipe(in_read, in_write);
    in_write.reset();  // standard input: at its end at once
    make_pipe(err_read, err_write);
    if (options.stdout_path.empty()) {
        make_pipe(out_read, out_write);
    } else {
        const HANDLE file = CreateFileW(options.stdout_path.wstring().c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + options.stdout_path.string());
        *out_write.out() = file;
    }
    const PROCESS_INFORMATION started = start(path, line, options.directory, in_read.get(), out_write.get(), err_write.get());
    const Handle process(started.hProcess), thread(started.hThread);
    // Only the child holds the write ends now: the reads end when it does.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    ProcessResult result;
    std::thread err_reader(read_all, err_read.get(), std::ref(result.err));
    std::thread out_reader;
    if (out_read.get()) out_reader = std::thread(read_all, out_read.get(), std::ref(result.out));
    bool ended = false;
    if (WaitForSingleObject(process.get(), wait_ms) == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        ended = true;
    }
    err_reader.join();
    if (out_reader.joinable()) out_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) {
        result.peak_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    }
    if (ended) {
        result.signal = ENDED_FOR_TIMEOUT;
    } else if (code >= EXCEPTION_CODES) {
        result.signal = static_cast<int>(code);
    } else {
        result.status = static_cast<int>(code);
    }
    return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    if (options.timeout_seconds) return run_once(program, args, options, static_cast<DWORD>(*options.timeout_seconds) * 1000);
    // Under Wine a child now and then never reaches its own code: it neither ends nor writes a
    // byte (one test in about fifteen whole runs of the suite under eight jobs; 4800 runs of that
    // command line alone never did it).
    ProcessResult result = run_once(program, args, options, static_cast<DWORD>(options.silent_restart_ms));
    if (result.signal == ENDED_FOR_TIMEOUT && result.out.empty() && result.err.empty()) {
        std::fprintf(stderr, "note: %s gave nothing for %d ms and was started again\n", program.c_str(),
                     options.silent_restart_ms);
        result = run_once(program, args, options, INFINITE);
    }
    return result;
}

}  // namespace paltex::test
