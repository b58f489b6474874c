// Writing outputs, on top of the system's own way to replace a file.
#include <cstdio>
#include <cstring>

#include "basforge.h"
#include "platform.h"

namespace basforge {

WriteResult WriteFileSafely(const char* name, const std::uint8_t* data, std::size_t size) {
    if (std::strcmp(name, "-") == 0) {
        const bool ok = std::fwrite(data, 1, size, stdout) == size;
        // The flush runs first whatever ok holds, since fwrite may only have filled the buffer and
        // a full disk can show up here.
        return std::fflush(stdout) == 0 && ok && !std::ferror(stdout) ? WriteResult::kWritten
                                                                       : WriteResult::kWriteFailed;
    }
    if (name[0] == '\0') return WriteResult::kOpenFailed;
    return WriteNamedFile(name, data, size);
}

// Only Stopped is caught: its text goes to stderr and failure_status replaces the body's result.
// Other exceptions pass through.
int RunCommand(int argc, char* argv[], int (*body)(int, char**), int failure_status) {
    StartCommand(argc, argv);
    try {
        return body(argc, argv);
    } catch (const Stopped& stop) {
        std::fputs(stop.failure.Text().c_str(), stderr);
        return failure_status;
    }
}

int StatusAfterOutput(const char* tool, int status) {
    // ferror also catches an earlier failed write that this flush would not report. A failure
    // gives 1 whatever status was.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "%s: standard output: cannot write\n", tool);
    return 1;
}

}  // namespace basforge
