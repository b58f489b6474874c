// The POSIX system: files by name, and writing an output file so that it is
// either the complete new file or exactly the old one, whatever happens
// during the write: a full disk, a signal, a power cut.  The new data goes
// to a temporary file in the same folder, which is renamed over the output
// only once it is complete and on the disk.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli.h"
#include "platform.h"

namespace basforge {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------- cleanup on signals

// The temporary file that exists under a name while it is written, removed
// if the run is interrupted (SIGINT, SIGTERM, SIGHUP) before the rename.
// SIGKILL cannot be caught: where the system has unnamed temporary files,
// the data is written while the file has no name at all, so a killed run
// leaves nothing behind.
volatile std::sig_atomic_t temp_armed = 0;
int temp_folder = -1;
char temp_name[NAME_MAX + 1];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];

extern "C" void RemoveTemporaryAndDie(int sig) {
    if (temp_armed) unlinkat(temp_folder, temp_name, 0);
    temp_armed = 0;
    // Die of the same signal, as the run would have without this handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

void ArmCleanup(int folder, const char* name) {
    std::snprintf(temp_name, sizeof temp_name, "%s", name);
    temp_folder = folder;
    temp_armed = 1;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kCleanupSignals[i], &action, &saved_actions[i]);
}

void DisarmCleanup() {
    if (!temp_armed) return;
    temp_armed = 0;
    for (int i = 0; i < 3; ++i) sigaction(kCleanupSignals[i], &saved_actions[i], nullptr);
}

// ---------------------------------------------------------- writing

// Writes the whole of data to fd; false on any error.
bool WriteAllTo(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Asks the system to put what was written to fd on the disk.  Devices and
// pipes cannot be synced (EINVAL): nothing is lost by that.
bool SyncToDisk(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP; }

// A temporary name for a file in the output's folder: as long as the
// output's own name can be, whatever that is, and unlikely to exist.
std::string TemporaryName(const std::string& base, unsigned attempt) {
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long mix =
        now ^ (static_cast<unsigned long long>(getpid()) << 32) ^ ((attempt + 1) * 0x9E3779B97F4A7C15ull);
    mix ^= mix >> 29;
    mix *= 0xBF58476D1CE4E5B9ull;
    mix ^= mix >> 32;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx.tmp", mix & 0xFFFFFFFFull);
    const std::size_t room = NAME_MAX - std::strlen(suffix) - 1;
    return "." + base.substr(0, room) + suffix;
}

// Opens a new, empty file under a fresh name in folder (in *name, armed for
// removal on a signal); -1 if none can be made.
int OpenNamed(int folder, const std::string& base, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(base, static_cast<unsigned>(attempt));
        const int fd = openat(folder, candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = candidate;
            ArmCleanup(folder, candidate.c_str());
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Opens a new, empty file in folder to write the data into: an unnamed one
// where the system has them (*name left empty), else a named one.
int OpenTemporary(int folder, const std::string& base, std::string* name) {
    name->clear();
#ifdef O_TMPFILE
    const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
#endif
    return OpenNamed(folder, base, name);
}

// Gives an unnamed temporary file a name in folder so that it can be
// renamed over the output; false if it cannot.
bool NameTemporary(int fd, int folder, const std::string& base, std::string* name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(base, static_cast<unsigned>(attempt));
        // Armed first: a signal just after the link must find the name.
        ArmCleanup(folder, candidate.c_str());
        if (linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            linkat(fd, "", folder, candidate.c_str(), AT_EMPTY_PATH) == 0) {
            *name = candidate;
            return true;
        }
        const int error = errno;
        DisarmCleanup();
        if (error != EEXIST) return false;
    }
    return false;
}

// Writes straight into a device or a pipe the name stands for.
WriteResult WriteToDevice(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return WriteResult::kOpenFailed;
    const bool ok = WriteAllTo(fd, data, size) && SyncToDisk(fd);
    return close(fd) == 0 && ok ? WriteResult::kWritten : WriteResult::kWriteFailed;
}

// The file a name finally stands for: symbolic links followed, also one
// that points to a file not made yet.  Empty if the chain cannot be followed.
fs::path FinalTarget(const fs::path& name) {
    std::error_code ec;
    fs::path target = name;
    for (int depth = 0; depth < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++depth) {
        const fs::path link = fs::read_symlink(target, ec);
        if (ec) return {};
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    if (fs::is_symlink(fs::symlink_status(target, ec))) return {};
    return target;
}

// Writes data to fd as the new file's content, with the old file's
// permissions (if any), and puts it on the disk.
bool Fill(int fd, const struct stat* old, const std::uint8_t* data, std::size_t size) {
    return (!old || fchmod(fd, old->st_mode & 07777) == 0) && WriteAllTo(fd, data, size) && SyncToDisk(fd);
}

// Replaces the regular file (or none yet) base in folder by data.
WriteResult ReplaceFile(int folder, const std::string& base, const struct stat* old, const std::uint8_t* data,
                        std::size_t size) {
    std::string name;
    int fd = OpenTemporary(folder, base, &name);
    if (fd < 0) return WriteResult::kOpenFailed;
    bool ok = Fill(fd, old, data, size);
    if (ok && name.empty() && !NameTemporary(fd, folder, base, &name)) {
        // An unnamed file that cannot be given a name (no /proc): the data
        // goes to a named one instead.
        close(fd);
        fd = OpenNamed(folder, base, &name);
        if (fd < 0) return WriteResult::kOpenFailed;
        ok = Fill(fd, old, data, size);
    }
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(folder, name.c_str(), folder, base.c_str()) == 0;
    if (!ok && !name.empty()) unlinkat(folder, name.c_str(), 0);
    DisarmCleanup();
    return ok ? WriteResult::kWritten : WriteResult::kWriteFailed;
}

}  // namespace

WriteResult WriteNamedFile(const char* name, const std::uint8_t* data, std::size_t size) {
    // Devices and pipes (/dev/stdout among them) are written as they are.
    struct stat st;
    const bool exists = stat(name, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return WriteResult::kOpenFailed;
    if (exists && !S_ISREG(st.st_mode)) return WriteToDevice(name, data, size);

    // A regular file, or none yet: replaced whole, beside where it is.
    const fs::path target = FinalTarget(name);
    const std::string base = target.filename().string();
    if (base.empty() || base == "." || base == "..") return WriteResult::kOpenFailed;
    const fs::path folder_path = target.has_parent_path() ? target.parent_path() : fs::path(".");
#ifdef O_PATH
    const int folder = open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    const int folder = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (folder < 0) return WriteResult::kOpenFailed;
    const WriteResult result = ReplaceFile(folder, base, exists ? &st : nullptr, data, size);
    close(folder);
    if (result != WriteResult::kWritten) return result;

    // The rename has happened: the new file is the output.  Syncing the
    // folder makes the rename survive a power cut where the folder can be
    // opened to sync; where it cannot (no read permission), the write has
    // still succeeded.
    const int sync_fd = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sync_fd >= 0) {
        fsync(sync_fd);
        close(sync_fd);
    }
    return WriteResult::kWritten;
}

std::FILE* OpenFile(const char* name, const char* mode) { return std::fopen(name, mode); }

void StartCommand(int&, char**&, Arguments*) {}

bool GetEnvironment(const char* name, std::string* value) {
    const char* text = std::getenv(name);
    if (text) *value = text;
    return text != nullptr;
}

}  // namespace basforge
