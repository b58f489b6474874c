/*
 * Gives the tests scratch folders, file access, child processes and golden-file comparison, with
 * one Spawn per platform behind RunTool and RunShell. Spawn blocks until the child ends, having
 * sent its output to files, and reads these back into a RunResult before removing them. A golden
 * test takes its cases from GoldenCases, runs each through RunGoldenCase and hands the output to
 * GoldenDifference. On POSIX a run briefly changes the current folder of the whole process, so it
 * must not overlap with threads that use relative paths. The image helpers take byte 0 of an image
 * as address 0x4009.
 */
#include "support.h"

#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace testing_support {

namespace fs = std::filesystem;

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(fs::u8path(path_), ec);
}

#ifdef _WIN32

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("basforge-test-" + std::to_string(seed()));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another try and two TempDirs never share a folder.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.u8string();
            // Forward slashes match the "/" that operator/ joins with, so a path has one kind of
            // separator throughout.
            std::replace(path_.begin(), path_.end(), '\\', '/');
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

namespace {

// One argument quoted as the C runtime splits a command line.
std::wstring Quoted(const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // those after it.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there each is doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Before
        // other characters they are copied as they are.
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    // The closing quote follows, so trailing backslashes are doubled too; otherwise the last one
    // would escape it and the argument would run on into the next.
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

HANDLE Inherited(const std::wstring& path, bool write) {
    // The TRUE makes the handle inheritable; without it the child could not use the handles named
    // in its STARTUPINFO.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

RunResult Spawn(const std::vector<std::string>& argv_strings, const std::string& dir, const std::string& stdin_path) {
    // The output captured outside the run's folder, in files of their own
    // for each run: the last run's files may still be held open for a
    // moment after it has ended, and a removed file is only gone (from a
    // folder's listing too) once nothing holds it.
    static unsigned runs = 0;
    const std::string capture = (fs::temp_directory_path() / ("basforge-run-" + std::to_string(GetCurrentProcessId()) +
                                                              "-" + std::to_string(++runs)))
                                    .u8string();
    const std::string out_path = capture + ".out";
    const std::string err_path = capture + ".err";
    std::wstring line;
    for (const std::string& s : argv_strings) line += (line.empty() ? L"" : L" ") + Quoted(fs::u8path(s).wstring());
    const HANDLE in = Inherited(stdin_path.empty() ? L"NUL" : fs::u8path(stdin_path).wstring(), false);
    const HANDLE out = Inherited(fs::u8path(out_path).wstring(), true);
    const HANDLE err = Inherited(fs::u8path(err_path).wstring(), true);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the files to run " + argv_strings[0] + " with: error " +
                                 std::to_string(GetLastError()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring folder = fs::u8path(dir).wstring();
    // Wine, busy with several suites at once, now and then fails a start
    // with an internal error that the next attempt does not meet.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt) Sleep(200);
        started =
            CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup, &process);
        error = started ? 0 : GetLastError();
        // Success sets error to 0 and so leaves here as well; only ERROR_INTERNAL_ERROR goes round
        // again, at most five attempts with 200 ms between them.
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    // The child has its own copies by now. Closing ours before the check below releases them when
    // the start failed too.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + argv_strings[0] + ": error " + std::to_string(error));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    RunResult result;
    result.status = static_cast<int>(code);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    std::error_code ec;
    fs::remove(fs::u8path(out_path), ec);
    fs::remove(fs::u8path(err_path), ec);
    return result;
}

}  // namespace

#else

TempDir::TempDir() {
    char templ[] = "/tmp/basforge-test-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX, so templ has to be a writable array, and it
    // creates the folder in the same step.
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

namespace {

RunResult Spawn(const std::vector<std::string>& argv_strings, const std::string& dir, const std::string& stdin_path) {
    // These paths are opened from inside dir but read back from the caller's folder, so dir should
    // be absolute. The command can see both files in its folder while it runs.
    const std::string out_path = dir + "/.stdout";
    const std::string err_path = dir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The open happens after the change of folder below, so a relative stdin_path is looked up in
    // dir.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which outlive the call; the cast only satisfies
    // the C signature.
    for (const std::string& s : argv_strings) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);

    // posix_spawn has no portable chdir action: change folder around the call.
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Restored before rc is looked at, so that a failed start does not leave the tests in dir.
    std::filesystem::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv_strings[0]);

    int wstatus = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child, where getrusage would give the largest of all
    // children waited for so far.
    wait4(pid, &wstatus, 0, &usage);
    RunResult result;
    // Follows the shell's convention: exit code 3 gives 3, and death by signal 11 gives 139.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.peak_kb = usage.ru_maxrss;
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return result;
}

}  // namespace

#endif

RunResult RunTool(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& stdin_path) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, dir, stdin_path);
}

RunResult RunShell(const std::string& command, const std::string& dir) {
#ifdef _WIN32
    (void)dir;
    throw std::runtime_error("no POSIX shell to run: " + command);
#else
    // The status is the shell's own, so for a pipe it is normally that of the last command.
    return Spawn({"/bin/sh", "-c", command}, dir, "");
#endif
}

// A file that cannot be opened reads as "", just like an empty one; callers that must tell them
// apart ask FileExists. Binary mode keeps line ends as they are on disk.
std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << data;
}

bool FileExists(const std::string& path) { return fs::exists(fs::u8path(path)); }

std::string RomFile() {
    bool asked = false;
    std::vector<std::string> places = basforge::RomPlaces(nullptr, &asked);
    places.push_back(DEVELOPMENT_ROM);
    for (const std::string& place : places) {
        std::error_code ec;
        // A missing place sets ec and is passed over. Only the size is checked, and the first
        // match wins, so the development copy serves when no earlier place has 8192 bytes.
        if (fs::file_size(fs::u8path(place), ec) == 8192 && !ec) return fs::u8path(place).lexically_normal().u8string();
    }
    return "";
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

std::string Hex(const std::string& bytes) {
    // Going through unsigned bytes keeps 0xF5 as "F5" instead of a sign-extended value.
    return Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

int SysVar16(const std::string& image, int address) {
    // Address 0x400C is offset 3, for example. An image too short for both bytes gives -1, which
    // no 16-bit value can equal.
    const std::size_t at = static_cast<std::size_t>(address - 0x4009);
    if (image.size() < at + 2) return -1;
    return static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8;
}

std::string ProgramArea(const std::string& image) {
    const int dfile = SysVar16(image, 0x400C);
    // The lower bound also catches the -1 of SysVar16. A D_FILE of exactly 0x407D is valid and
    // gives an empty area.
    if (dfile < 0x407D || static_cast<std::size_t>(dfile - 0x4009) > image.size()) return "<bad image>";
    // 116 is 0x407D - 0x4009, the offset where the program starts.
    return image.substr(116, static_cast<std::size_t>(dfile - 0x407D));
}

std::string Sibling(const std::string& path, const char* extension) {
    std::filesystem::path file = path;
    file.replace_extension(extension);
    return file.string();
}

std::vector<std::string> CaseArgs(const std::string& bas_path) {
    const std::string file = Sibling(bas_path, ".args");
    std::istringstream in(FileExists(file) ? ReadFile(file) : "");
    std::vector<std::string> args;
    // Splits on white space alone, with no quoting, so an option cannot contain a space.
    for (std::string a; in >> a;) args.push_back(a);
    return args;
}

bool ExtendedCase(const std::string& bas_path) {
    const std::vector<std::string> args = CaseArgs(bas_path);
    return std::find(args.begin(), args.end(), "-e") != args.end();
}

std::vector<std::string> GoldenCases(std::initializer_list<const char*> folders, const char* extension) {
    std::vector<std::string> cases;
    for (const char* folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == extension) cases.push_back(entry.path().string());
    // Directory order is unspecified; sorting whole paths makes the order of the cases repeatable.
    std::sort(cases.begin(), cases.end());
    return cases;
}

RunResult RunGoldenCase(const std::string& exe, const std::string& input, const std::vector<std::string>& extra,
                        const std::string& dir, bool by_name) {
    std::vector<std::string> args = CaseArgs(input);
    // CaseArgs has read the .args file from the caller's folder, while the command resolves input
    // from dir: without by_name, a relative input must lead to the file from both.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(by_name ? std::filesystem::path(input).filename().string() : input);
    return RunTool(exe, args, dir);
}

std::string GoldenDifference(const std::string& expected_file, const std::string& got, bool bytes) {
    const std::string expected = FileExists(expected_file) ? ReadFile(expected_file) : "";
    if (expected == got) return "";
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const std::string where = expected_file + ": ";
    if (bytes) {
        // The window starts up to 8 bytes before the difference and holds up to 24: a difference
        // at offset 20 shows bytes 12 to 35.
        const std::size_t from = at > 8 ? at - 8 : 0;
        auto window = [&](const std::string& s) {
            return from < s.size() ? Hex(s.substr(from, 24)) : std::string("(ends)");
        };
        return where + "the bytes differ from offset " + std::to_string(at) + " (" + std::to_string(expected.size()) +
               " bytes expected, " + std::to_string(got.size()) + " got)\n  expected from " + std::to_string(from) +
               ": " + window(expected) + "\n  got      from " + std::to_string(from) + ": " + window(got);
    }
    // Searching from at - 1 keeps a difference at a newline on the line it ends. With "AB\nCD\n"
    // against "AB\nCE\n", at is 4, the newline found is 2, from is 3 and the line is 2. Both texts
    // agree before at, so from fits both.
    const std::size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    const int line =
        1 + static_cast<int>(std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(from), '\n'));
    auto line_of = [&](const std::string& s) {
        if (from >= s.size()) return std::string("(ends)");
        const std::size_t end = s.find('\n', from);
        return "|" + s.substr(from, end == std::string::npos ? std::string::npos : end - from) + "|";
    };
    return where + "line " + std::to_string(line) + " differs\n  expected " + line_of(expected) + "\n  got      " +
           line_of(got);
}

std::string RandomDigits(std::mt19937& random, int count) {
    std::string digits;
    for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + random() % 10);
    return digits;
}

std::string FillProgramArea(int last_rem_text) {
    std::string s;
    // A record is 514 characters plus 6 bytes for line number, length, REM and newline, so 63 of
    // them take 32760; the last REM adds its own 6.
    for (int i = 1; i <= 63; ++i) s += std::to_string(i) + " REM " + std::string(514, 'X') + "\n";
    return s + "64 REM " + std::string(static_cast<std::size_t>(last_rem_text), 'Y') + "\n";
}

std::string Junk(unsigned seed, std::size_t size, char first) {
    std::mt19937 rng(seed);
    // size must be at least 1, since the first byte is overwritten below. The standard fixes the
    // sequence of mt19937, so a seed gives the same bytes everywhere.
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    s[0] = first;
    return s;
}

std::string Labels(int n) {
    std::string s;
    // For n = 2 the text is "@L0:\n@L1:\nSTOP\n": every label stands before the one statement.
    for (int i = 0; i < n; ++i) s += "@L" + std::to_string(i) + ":\n";
    return s + "STOP\n";
}

}  // namespace testing_support
