// The Windows system: file names and arguments in UTF-8 through the wide
// API, and writing an output file so that it is either the complete new
// file or exactly the old one.  The new data goes to a temporary file in the
// same folder, is flushed to the disk, and then renamed over the output in
// one step.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "platform.h"

namespace basforge {

namespace {

// The UTF-16 form of a UTF-8 text; false if it is not valid UTF-8.
bool Widen(const char* text, std::wstring* wide) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) return false;
    wide->assign(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &(*wide)[0], n);
    wide->resize(static_cast<std::size_t>(n - 1));
    return true;
}

std::string Narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], n, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(n - 1));
    return narrow;
}

// ---------------------------------------------------------- cleanup on Ctrl+C

// The temporary file while it is written, removed when the console stops
// the run (Ctrl+C, Ctrl+Break, the window closed).  It is open with delete
// sharing, so the removal takes effect as the process ends.
CRITICAL_SECTION temp_lock;
bool temp_lock_ready = false;
std::wstring temp_path;

BOOL WINAPI RemoveTemporary(DWORD) {
    EnterCriticalSection(&temp_lock);
    if (!temp_path.empty()) DeleteFileW(temp_path.c_str());
    temp_path.clear();
    LeaveCriticalSection(&temp_lock);
    return FALSE;  // the run stops as it would have without this handler
}

void ArmCleanup(const std::wstring& path) {
    if (!temp_lock_ready) {
        InitializeCriticalSection(&temp_lock);
        temp_lock_ready = true;
        SetConsoleCtrlHandler(RemoveTemporary, TRUE);
    }
    EnterCriticalSection(&temp_lock);
    temp_path = path;
    LeaveCriticalSection(&temp_lock);
}

void DisarmCleanup() {
    EnterCriticalSection(&temp_lock);
    temp_path.clear();
    LeaveCriticalSection(&temp_lock);
}

// ---------------------------------------------------------- writing

bool WriteAllTo(HANDLE file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// A temporary name beside the output, unlikely to exist.
std::wstring TemporaryPath(const std::wstring& folder, const std::wstring& base, unsigned attempt) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long mix = static_cast<unsigned long long>(now.QuadPart) ^
                             (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                             (attempt * 0x9E3779B97F4A7C15ull);
    mix ^= mix >> 29;
    mix *= 0xBF58476D1CE4E5B9ull;
    mix ^= mix >> 32;
    wchar_t suffix[24];
    std::swprintf(suffix, 24, L".%08llx.tmp", mix & 0xFFFFFFFFull);
    // A name part is at most 255 characters.
    const std::size_t room = 255 - wcslen(suffix) - 1;
    return folder + L"." + base.substr(0, room) + suffix;
}

// Writes straight into a device (NUL, CON, a pipe) the handle stands for.
WriteResult WriteToDevice(HANDLE device, const std::uint8_t* data, std::size_t size) {
    const bool ok = WriteAllTo(device, data, size);
    return CloseHandle(device) && ok ? WriteResult::kWritten : WriteResult::kWriteFailed;
}

}  // namespace

WriteResult WriteNamedFile(const char* name, const std::uint8_t* data, std::size_t size) {
    std::wstring wide;
    if (!Widen(name, &wide)) return WriteResult::kOpenFailed;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return WriteResult::kOpenFailed;
    }
    // Devices are written as they are; opening an existing file this way
    // changes nothing in it.
    const HANDLE existing = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) return WriteToDevice(existing, data, size);
        CloseHandle(existing);
    }

    // A regular file, or none yet: replaced whole, beside where it is.
    std::vector<wchar_t> full(32768);
    wchar_t* base_part = nullptr;
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), &base_part);
    if (n == 0 || n >= full.size() || !base_part || *base_part == L'\0') return WriteResult::kOpenFailed;
    const std::wstring target(full.data());
    const std::wstring base(base_part);
    const std::wstring folder(full.data(), static_cast<std::size_t>(base_part - full.data()));

    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TemporaryPath(folder, base, attempt);
        ArmCleanup(temp);
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            DisarmCleanup();
            return WriteResult::kOpenFailed;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        DisarmCleanup();
        return WriteResult::kOpenFailed;
    }
    bool ok = WriteAllTo(file, data, size) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;

    // One rename over the old file, written through: never a moment with
    // neither file (ReplaceFileW can leave one without a backup name).  A
    // read-only output stays read-only, as its mode stays on Linux: the
    // attribute is lifted for the rename and set again on the new file (or
    // on the old one, when the rename is refused).
    const DWORD old_attributes = GetFileAttributesW(target.c_str());
    const bool read_only = old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY);
    if (ok && read_only) ok = SetFileAttributesW(target.c_str(), old_attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
    const bool moved =
        ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (read_only) SetFileAttributesW(target.c_str(), GetFileAttributesW(target.c_str()) | FILE_ATTRIBUTE_READONLY);
    ok = moved;
    if (!ok) DeleteFileW(temp.c_str());
    DisarmCleanup();
    return ok ? WriteResult::kWritten : WriteResult::kWriteFailed;
}

bool GetEnvironment(const char* name, std::string* value) {
    std::wstring wide_name;
    if (!Widen(name, &wide_name)) return false;
    const wchar_t* text = _wgetenv(wide_name.c_str());
    if (text) *value = Narrow(text);
    return text != nullptr;
}

std::FILE* OpenFile(const char* name, const char* mode) {
    std::wstring wide_name;
    std::wstring wide_mode;
    if (!Widen(name, &wide_name) || !Widen(mode, &wide_mode)) return nullptr;
    // A folder cannot be opened here at all: say so, not "permission denied".
    const DWORD attributes = GetFileAttributesW(wide_name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    return _wfopen(wide_name.c_str(), wide_mode.c_str());
}

void StartCommand(int& argc, char**& argv, Arguments* kept) {
    // The arguments as the user typed them, in UTF-8 (the narrow ones are in
    // the system's code page and lose what it cannot show).
    std::vector<std::string>& words = kept->words;
    std::vector<char*>& pointers = kept->pointers;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        words.clear();
        for (int i = 0; i < count; ++i) words.push_back(Narrow(wide[i]));
        LocalFree(wide);
        pointers.clear();
        for (std::string& word : words) pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
        argc = count;
        argv = pointers.data();
    }
    // Images and text go through unchanged: no CR added before LF, no end
    // at a Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // What the commands print is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace basforge
