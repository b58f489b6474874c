// The fuzzing steps: the converter and the checker on program text, the
// lister, the patch steps and the tape writers on images.
#include "fuzz_entry.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "keys.h"
#include "machine.h"
#include "server.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "check.h"
#include "image_check.h"
#include "listing.h"
#include "patch.h"
#include "tape.h"
#include "tape_reader.h"

namespace fuzzing {

using namespace basforge;

Settings OptionSet(int option_set) {
    Settings s;
    switch (option_set) {
    case 1: s.UseLabels = 1; break;
    case 2:
        s.UseLabels = 1;
        s.iStartLineNum = 9990;
        s.iLineInc = 1;
        break;
    case 3:
        s.UseLabels = 1;
        s.iStartLineNum = 0;
        s.iLineInc = 9990;
        break;
    case 4: s.UseExtended = 1; break;
    case 5: s.UseUtf8 = 1; break;
    case 6:
        s.UseExtended = 1;
        s.UseUtf8 = 1;
        break;
    default: break;
    }
    return s;
}

namespace {

// What is inconsistent in an image the converter wrote, or "".
std::string ImageProblem(const std::uint8_t* image, std::size_t size) {
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(image, size, &layout, &problem)) return "the converter wrote a damaged image: " + problem;
    if (size != layout.program_end - kSysVarsSize + kImageOverhead) return "the image size does not follow the program";
    if (layout.collapsed || layout.autorun_line >= 0 || layout.vars_end != layout.display_end + 1)
        return "the display file, variables or NXTLIN are not those of a fresh image";
    if (layout.records_end != layout.program_end) return "the program area is not line records";
    LineRecord line;
    int previous = -1;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &line);) {
        if (line.length < 1 || line.body[line.length - 1] != kNewline) return "a line does not end with NEWLINE";
        if (line.number > 9999 || line.number <= previous) return "line numbers out of order";
        previous = line.number;
    }
    return "";
}

// Whether a loadable image comes back byte for byte through the extended
// text form (with UTF-8 source text or not), or what goes wrong.  With
// must_load, an image that does not load is a problem too.
std::string ExtendedProblem(const std::uint8_t* data, std::size_t size, bool must_load, bool utf8) {
    ImageLayout layout;
    std::string problem;
    if (!CheckLoadable(data, size, &layout, &problem)) return must_load ? "the image does not load: " + problem : "";
    bool proven = false;
    const std::string text = ListImageExtended(data, size, layout, &proven, &problem, utf8);
    // Checked by its result, not only by the listing's own word: the text
    // converts back to the image.
    Settings settings;
    settings.UseExtended = 1;
    settings.UseUtf8 = utf8;
    const Conversion again = ConvertText(settings, text.data(), text.size());
    if (again.failure) problem = again.failure->Text();
    const bool same =
        !again.failure && again.image.size() == size && std::equal(data, data + size, again.image.begin());
    if (!proven || !same)
        return std::string("a loadable image does not come back through -e") + (utf8 ? " -u" : "") + ": " + problem +
               "\n" + text;
    return "";
}

}  // namespace

std::string ConvertOnce(const std::uint8_t* data, std::size_t size, int option_set) {
    const Settings settings = OptionSet(option_set);
    const Conversion converted = ConvertText(settings, reinterpret_cast<const char*>(data), size);
    if (converted.failure) return "";
    // The extended form may write any parts; what it writes must load and
    // come back through the extended listing.
    const std::vector<std::uint8_t>& image = converted.image;
    if (settings.UseExtended) return ExtendedProblem(image.data(), image.size(), true, settings.UseUtf8);
    return ImageProblem(image.data(), image.size());
}

std::string CheckOnce(const std::uint8_t* data, std::size_t size, int option_set) {
    const Settings settings = OptionSet(option_set);
    const Conversion converted = ConvertText(settings, reinterpret_cast<const char*>(data), size);
    const bool failed = converted.failure.has_value();
    const Failure failure = failed ? *converted.failure : Failure();
    const std::vector<Problem> problems = CheckText(settings, reinterpret_cast<const char*>(data), size);
    bool errors = false, found = false;
    for (const Problem& p : problems) {
        // The ZX81's own check of typed lines finds more than basforge stops on.
        if (p.kind != Problem::kError || p.as_typed) continue;
        errors = true;
        if (p.line == failure.line && p.column == failure.column && p.message == failure.message) found = true;
        // Nothing fails earlier in the text than where basforge stops (in
        // labels mode the first pass stops before the second reads a line).
        if (failed && !settings.UseLabels && failure.line > 0 && p.line > 0 && p.line < failure.line)
            return "basforge-check reports an error on line " + std::to_string(p.line) + " (" + p.message +
                   ") before basforge's on line " + std::to_string(failure.line);
    }
    if (errors != failed)
        return failed ? "basforge fails (" + failure.Text() + ") where basforge-check reports no error"
                      : "basforge-check reports an error where basforge converts";
    if (failed && !found)
        return "basforge-check does not report basforge's failure at " + std::to_string(failure.line) + ":" +
               std::to_string(failure.column) + ": " + failure.Text();
    return "";
}

namespace {

// The first problem of the step in any of the option sets.
template <typename Step>
std::string InSets(const std::uint8_t* data, std::size_t size, Step step, std::initializer_list<int> sets) {
    for (const int set : sets) {
        const std::string problem = step(data, size, set);
        if (!problem.empty()) return "option set " + std::to_string(set) + ": " + problem;
    }
    return "";
}

}  // namespace

std::string ConvertPlain(const std::uint8_t* data, std::size_t size) {
    return InSets(data, size, ConvertOnce, {0, 1, 2, 3});
}
std::string ConvertExtended(const std::uint8_t* data, std::size_t size) {
    return InSets(data, size, ConvertOnce, {4, 6});
}
std::string ConvertUtf8(const std::uint8_t* data, std::size_t size) { return InSets(data, size, ConvertOnce, {5, 6}); }
std::string CheckAll(const std::uint8_t* data, std::size_t size) {
    return InSets(data, size, CheckOnce, {0, 1, 2, 3, 4, 5, 6});
}

std::string ListOnce(const std::uint8_t* data, std::size_t size) {
    for (const bool utf8 : {false, true}) {
        const std::string extended = ExtendedProblem(data, size, false, utf8);
        if (!extended.empty()) return extended;
    }
    // An image the ROM's LOAD takes although its system variables do not
    // describe it: whole through #!image, and listed as far as it can be
    // (as basforge-list does, through the same entry).
    {
        ImageLayout layout;
        std::string problem;
        if (size <= kMaxImageSize && !CheckLoadable(data, size, &layout, &problem) && RomLoads(data, size, &problem)) {
            bool proven = false;
            const std::string text = ListImageWhole(data, size, problem, &proven, &problem);
            Settings settings;
            settings.UseExtended = 1;
            const Conversion again = ConvertText(settings, text.data(), text.size());
            if (!proven || again.failure || again.image.size() != size ||
                !std::equal(data, data + size, again.image.begin()))
                return "an image the ROM loads does not come back through #!image: " + problem;
            // As basforge-list does; a text file it calls text (a stop, by design).
            std::string listing, warnings;
            int status = 0;
            if (ListImageAs("fuzz", "image", data, size, false, false, &listing, &warnings, &status) &&
                !LooksLikeText(data, size))
                return "basforge-list stops on an image the ROM loads";
        }
    }
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(data, size, &layout, &problem)) return "";
    LineRecord line;
    int previous = 0;
    for (std::size_t at = kSysVarsSize; NextLine(data, layout, &at, &line);) {
        if (line.offset + 4 + static_cast<std::size_t>(line.length) > layout.program_end)
            return "a line record runs past the program";
        const ListedLine listed = ListLine(line, previous);
        if (listed.text.empty()) return "a line listed as nothing";
        PreviewLine(line);
        previous = line.number;
    }
    return "";
}

std::string PatchOnce(const std::uint8_t* data, std::size_t size) {
    ImageLayout layout;
    std::string problem;
    if (size > kMaxImageSize || !CheckImage(data, size, &layout, &problem)) return "";
    DescribeImage(data, size, layout);
    const std::vector<std::uint8_t> original(data, data + size);
    // Every combination of the changes, as the command makes them.
    for (int combination = 0; combination < 64; ++combination) {
        PatchSettings s;
        s.collapse = combination & 1;
        s.autorun = combination & 2 ? (combination & 4 ? 0 : 9999) : -1;
        s.fast = combination & 8;
        s.slow = !s.fast && (combination & 16);
        s.trim = combination & 32;
        std::vector<std::uint8_t> patched = original;
        ImageLayout after;
        if (const auto refused = PatchImage(&patched, s, &after); !refused) {
            if (after.lines != layout.lines) return "a patch step lost lines";
            if (s.autorun >= 0 && after.autorun_line < s.autorun) return "auto-run did not take";
            DescribeImage(patched.data(), patched.size(), after);
        } else {
            const std::string& m = refused->message;
            // The two refusals a checked image may meet; a damaged result is a fault.
            if (m.find("cannot collapse the display") == std::string::npos &&
                m.find("no line is numbered") == std::string::npos)
                return "patching fails: " + m;
            if (patched != original && m.find("no line is numbered") == std::string::npos)
                return "a refused change altered the image";
        }
    }
    return "";
}

namespace {

// The bits of a .wav basforge-tape wrote, counted back from its pulses: a
// rise to the high level starts a pulse, and a stretch at the middle level
// longer than a pulse ends a bit (4 pulses a 0, 9 a 1).
bool WavBytes(const Bytes& wav, Bytes* bytes) {
    if (wav.size() < 44) return false;
    int pulses = 0, quiet = 0, bits = 0;
    std::uint8_t byte = 0, previous = 128;
    for (std::size_t i = 44; i <= wav.size(); ++i) {
        const std::uint8_t sample = i < wav.size() ? wav[i] : 128;
        if (sample > 128 && previous <= 128) ++pulses;
        quiet = sample == 128 ? quiet + 1 : 0;
        previous = sample;
        if (pulses > 0 && (quiet == 20 || i == wav.size())) {
            if (pulses != 4 && pulses != 9) return false;
            byte = static_cast<std::uint8_t>(byte << 1 | (pulses == 9));
            pulses = 0;
            if (++bits == 8) {
                bytes->push_back(byte);
                bits = 0;
            }
        }
    }
    return bits == 0;
}

}  // namespace

std::string TapeOnce(const std::uint8_t* data, std::size_t size) {
    ImageLayout layout;
    std::string problem;
    if (size > kMaxImageSize || !CheckImage(data, size, &layout, &problem)) return "";
    Bytes name;
    std::string error;
    // A name from the image's first bytes, where they make one.
    std::string text;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 4); ++i) text += static_cast<char>('A' + data[i] % 26);
    if (!TapeName(text, &name, &error)) return "a name of capitals is refused: " + error;
    const Bytes tape_data = TapeData(data, layout);
    Bytes stream = name;
    stream.insert(stream.end(), tape_data.begin(), tape_data.end());
    if (P81File(name, tape_data) != stream) return "the .p81 file is not the name and the data";
    const Bytes tzx = TzxFile(name, tape_data);
    if (tzx.size() < stream.size() ||
        !std::equal(stream.begin(), stream.end(), tzx.end() - static_cast<long>(stream.size())))
        return "the .tzx block does not end with the name and the data";
    if (stream.size() <= 2048) {  // a 16K image's .wav is 30 MB: small ones are enough
        Bytes decoded;
        if (!WavBytes(WavFile(name, tape_data), &decoded)) return "the .wav's pulses do not make whole bytes";
        if (decoded != stream) return "the .wav's pulses do not give the name and the data";
    }
    return "";
}

std::string TapeReadOnce(const std::uint8_t* data, std::size_t size) {
    Bytes name, read;
    std::string problem;
    // What a reader gives back lies inside the file (the sanitizers see any
    // read past it), and a tape written of it reads back the same.
    for (const bool tzx : {true, false}) {
        const bool ok =
            tzx ? ReadTzxFile(data, size, &name, &read, &problem) : ReadP81File(data, size, &name, &read, &problem);
        if (!ok) continue;
        if (name.size() + read.size() > size) return "a tape read back holds more than its file";
        Bytes again_name, again;
        const Bytes written = tzx ? TzxFile(name, read) : P81File(name, read);
        const bool back = tzx ? ReadTzxFile(written.data(), written.size(), &again_name, &again, &problem)
                              : ReadP81File(written.data(), written.size(), &again_name, &again, &problem);
        if (!back || again_name != name || again != read) return "a tape written of what was read does not read back";
    }
    // Every program and recording of a tape file lies inside it too.
    for (const bool tzx : {true, false}) {
        TapeFileContents contents;
        if (!(tzx ? ReadTzxContents(data, size, &contents, &problem)
                  : ReadP81Programs(data, size, &contents, &problem)))
            continue;
        for (const TapeFileProgram& p : contents.programs)
            if (p.name.size() + p.data.size() > size) return "a tape file's program holds more than its file";
        for (const TapeFileRecording& r : contents.recordings)
            if (r.sound.Length() > 8 * size) return "a direct recording holds more samples than its file's bits";
        if (contents.recordings.empty()) ProgramsOfTapeFile(contents);
    }
    Sound recording;
    if (ReadWavFile(data, size, &recording, &problem)) {
        if (recording.Length() * recording.channels.size() > size ||
            recording.rate < static_cast<int>(kLeastSampleRate))
            return "a recording read back holds more samples than its file, or a rate refused";
        // Whatever the sound, its programs are read within the recording's bounds.
        for (const TapeProgram& p : ReadPrograms(recording)) {
            if (p.end * recording.rate > static_cast<double>(recording.Length()) + 1 || p.image.size() > size)
                return "a program read from a recording lies outside it";
            for (std::size_t at : p.unsure) (void)PlaceOfByte(p.image, at);
        }
        if (EarSignal(recording).size() != recording.Length()) return "the signal is not one byte a sample";
    }
    return "";
}

std::string LspOnce(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    const int status = LanguageServer(in, out).Serve();
    if (status != 0 && status != 1) return "the server ended with status " + std::to_string(status);
    // Every answer is a whole frame of JSON.
    const std::string sent = out.str();
    for (std::size_t at = 0; at < sent.size();) {
        static const std::string kHeader = "Content-Length: ";
        if (sent.compare(at, kHeader.size(), kHeader) != 0) return "an answer without its Content-Length header";
        const std::size_t end = sent.find("\r\n\r\n", at);
        if (end == std::string::npos) return "an answer's header does not end";
        const std::size_t length = std::stoul(sent.substr(at + kHeader.size(), end - at - kHeader.size()));
        if (end + 4 + length > sent.size()) return "an answer shorter than its Content-Length";
        const auto message = nlohmann::json::parse(sent.substr(end + 4, length), nullptr, false);
        if (message.is_discarded() || !message.is_object()) return "an answer that is not a JSON object";
        at = end + 4 + length;
    }
    return "";
}

namespace {

// The genuine ROM, where the build was told of it; empty without it.
const std::vector<std::uint8_t>& GenuineRom() {
    static const std::vector<std::uint8_t> rom = [] {
        std::vector<std::uint8_t> bytes;
#ifdef FUZZ_ROM
        if (std::FILE* f = std::fopen(FUZZ_ROM, "rb")) {
            std::uint8_t chunk[8192];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
                bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(f);
        }
#endif
        return bytes;
    }();
    return rom;
}

}  // namespace

std::string RomOnce(const std::uint8_t* data, std::size_t size) {
    // The bytes themselves, and the genuine ROM with the first bytes of the
    // input written over its start (a damaged copy, as a user may hold).
    std::vector<std::vector<std::uint8_t>> roms = {std::vector<std::uint8_t>(data, data + size)};
    if (!GenuineRom().empty()) {
        std::vector<std::uint8_t> damaged = GenuineRom();
        std::copy(data, data + std::min(size, damaged.size()), damaged.begin());
        roms.push_back(damaged);
    }
    for (const std::vector<std::uint8_t>& rom : roms) {
        std::string problem;
        if (!IsZX81Rom(rom, &problem)) {
            if (problem.empty()) return "a ROM refused without a reason";
            continue;
        }
        if (rom.size() != static_cast<std::size_t>(ZX81::kRomSize)) return "a ROM of another size taken";
        ZX81 machine(rom);
        RunUntilWaiting(&machine, 20);
    }
    return "";
}

std::string KeysOnce(const std::uint8_t* data, std::size_t size) {
    if (GenuineRom().empty() || size > 256) return "";
    ZX81 machine(GenuineRom());
    if (!RunUntilWaiting(&machine, 600)) return "the ROM did not start";
    std::string error;
    bool text_fault = false;
    const std::string keys(reinterpret_cast<const char*>(data), size);
    if (!TypeText(&machine, keys, 300, &error, &text_fault) && error.empty()) return "keys refused without a reason";
    return "";
}

}  // namespace fuzzing
