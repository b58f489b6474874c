// The command-line library: running a main, writing outputs (on top of the
// system's own way to replace a file), reading image files.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform.h"

namespace basforge {

WriteResult WriteFileSafely(const char* name, const std::uint8_t* data, std::size_t size) {
    if (std::strcmp(name, "-") == 0) {
        const bool ok = std::fwrite(data, 1, size, stdout) == size;
        return std::fflush(stdout) == 0 && ok && !std::ferror(stdout) ? WriteResult::kWritten
                                                                      : WriteResult::kWriteFailed;
    }
    if (name[0] == '\0') return WriteResult::kOpenFailed;
    return WriteNamedFile(name, data, size);
}

bool VersionOrHelp(int argc, char* argv[], int* status, Arguments* kept) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::string tool = argv[0];
        const std::size_t slash = tool.find_last_of(kPathSeparators);
        if (slash != std::string::npos) tool.erase(0, slash + 1);
        if (tool.size() > 4 && tool.compare(tool.size() - 4, 4, ".exe") == 0) tool.resize(tool.size() - 4);
        std::printf("%s %s\n", tool.c_str(), BASFORGE_VERSION);
        *status = StatusAfterOutput(tool.c_str(), 0);
        return true;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) argv[1] = &kept->help[0];
    return false;
}

int RunCommand(int argc, char* argv[], Outcome (*body)(int, char**), int failure_status) {
    Arguments arguments;
    StartCommand(argc, argv, &arguments);
    int status = 0;
    if (VersionOrHelp(argc, argv, &status, &arguments)) return status;
    const Outcome outcome = body(argc, argv);
    if (!outcome.failure) return outcome.status;
    std::fputs(outcome.failure->Text().c_str(), stderr);
    return failure_status;
}

int StatusAfterOutput(const char* tool, int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "%s: standard output: cannot write\n", tool);
    return 1;
}

namespace {
const char* Shown(const char* name) { return name ? name : "standard input"; }
}  // namespace

std::optional<Failure> ReadImageFile(const char* tool, const char* name, std::vector<std::uint8_t>* image) {
    std::FILE* f = name ? OpenFile(name, "rb") : stdin;
    if (!f) return Failed("%s: %s: %s\n", tool, name, std::strerror(errno));
    bool too_big = false;
    const bool read = ReadBounded(f, kMaxImageSize, image, &too_big);
    const int error = errno;
    if (name) std::fclose(f);
    if (too_big)
        return Failed("%s: %s: too big for an image: a ZX81 holds at most %d bytes\n", tool, Shown(name),
                      kMaxImageSize);
    if (!read) return Failed("%s: %s: cannot read: %s\n", tool, Shown(name), std::strerror(error));
    return std::nullopt;
}

std::optional<Failure> WriteToolOutput(const char* tool, const char* name, const std::uint8_t* data, std::size_t size) {
    switch (WriteFileSafely(name, data, size)) {
    case WriteResult::kWritten: break;
    case WriteResult::kOpenFailed: return Failed("%s: %s: cannot open for writing\n", tool, name);
    case WriteResult::kWriteFailed: return Failed("%s: %s: cannot write\n", tool, name);
    }
    return std::nullopt;
}

}  // namespace basforge

namespace basforge {

namespace {

template <typename Buffer>
bool ReadUpTo(std::FILE* file, std::size_t most, Buffer* data, bool* too_big) {
    data->clear();
    char chunk[65536];
    for (std::size_t n; data->size() <= most && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        data->insert(data->end(), chunk, chunk + n);
    *too_big = data->size() > most;
    return !std::ferror(file) && !*too_big;
}

}  // namespace

bool ReadBounded(std::FILE* file, std::size_t most, std::vector<std::uint8_t>* data, bool* too_big) {
    return ReadUpTo(file, most, data, too_big);
}

bool ReadProgramText(std::FILE* file, std::string* text, bool* too_big) {
    return ReadUpTo(file, kMostProgramText, text, too_big);
}

std::vector<std::string> RomPlaces(const char* given, bool* asked) {
    std::vector<std::string> places;
    std::string env;
    *asked = given || GetEnvironment("BASFORGE_ROM", &env);
    if (given) return {given};
    if (*asked) places.push_back(env);
#ifdef _WIN32
    if (GetEnvironment("APPDATA", &env)) places.push_back(env + "\\basforge\\zx81.rom");
#else
    if (GetEnvironment("XDG_DATA_HOME", &env)) places.push_back(env + "/basforge/zx81.rom");
    if (GetEnvironment("HOME", &env)) places.push_back(env + "/.local/share/basforge/zx81.rom");
    places.push_back("/usr/local/share/basforge/zx81.rom");
    places.push_back("/usr/share/basforge/zx81.rom");
#endif
    return places;
}

std::string ReadRom(const char* given, std::vector<std::uint8_t>* rom, std::string* place) {
    constexpr std::size_t kMostRomFile = 1u << 20;  // a ZX81 ROM is 8 KB
    bool asked = false;
    const std::vector<std::string> places = RomPlaces(given, &asked);
    rom->clear();
    for (const std::string& at : places) {
        std::FILE* in = OpenFile(at.c_str(), "rb");
        bool too_big = false;
        const bool read = in && ReadBounded(in, kMostRomFile, rom, &too_big);
        if (in) std::fclose(in);
        *place = at;
        if (too_big)
            return at + ": more than " + std::to_string(kMostRomFile) +
                   " bytes, too many for a ROM (a ZX81 ROM is 8192 bytes)";
        if (read) return "";
        rom->clear();
        if (asked && at == places.front()) return at + ": cannot read the ROM";
    }
    place->clear();
    return "";
}

std::optional<Failure> RefuseOutputOverInput(const char* tool, const char* input, const char* output) {
    if (!input || !output || std::strcmp(output, "-") == 0 || std::strcmp(input, "-") == 0) return std::nullopt;
    if (SameFile(input, output)) return Failed("%s: %s: it is the input: give -o another file\n", tool, output);
    return std::nullopt;
}

bool FileExists(const char* name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(name), ec);
}

bool SameFile(const char* a, const char* b) {
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), ec) && !ec;
}

}  // namespace basforge
