// The outline of a program text, read by the converter's own stages.
#include <cstring>
#include <sstream>

#include "image_check.h"
#include "listing.h"
#include "lsp.h"
#include "run.h"

namespace basforge {

namespace {

Outline* outline;

Place At(int offset) {
    Place p;
    SourceByte(offset, &p.line, &p.byte);
    --p.line;  // 0-based
    return p;
}

void OutlineLine() {
    const bool final_pass = !UseLabels || iPassNum >= 2;
    int first = 0;
    while (IsSpace(buf[first])) ++first;
    Outline::Line line;
    line.at = At(first);
    if (!UseLabels) {
        line.number_at = line.at;
        for (int d = first; IsDigit(buf[d]); ++d) ++line.number_length;
    } else if (buf[first] == '@') {
        const char* colon = std::strchr(reinterpret_cast<const char*>(buf + first + 1), ':');
        if (colon) {
            line.label.assign(reinterpret_cast<const char*>(buf + first + 1),
                              static_cast<std::size_t>(colon - reinterpret_cast<const char*>(buf + first + 1)));
            line.label_at = line.at;
        }
    }
    const int before = fileptr;
    // A line basforge stops on is outlined as far as it was read, and the
    // reading goes on, as the checker's does.
    bool stopped = false;
    try {
        ConvertLine();
    } catch (const Stopped& stop) {
        if (stop.failure.input_ended) throw;
        stopped = true;
    }
    if (!final_pass) return;
    line.number = iLineNum;
    if (stopped) {
        if (bNumbered) outline->lines.push_back(line);
        if (!UseLabels) iLineNum = iLastLineNum;  // it sets no order for the next
        return;
    }
    const bool record = fileptr != before;
    if (!line.label.empty() || record) outline->lines.push_back(line);
    if (!record) return;
    // Keywords, and constant targets, in the translated line.
    bool in_quotes = false;
    for (int i = linestart; buf[i]; ++i) {
        const std::uint8_t c = buf[i];
        if (c == '\\') {
            i += EscapeLength(buf + i) - 1;
            continue;
        }
        if (c == '"') in_quotes = !in_quotes;
        if (in_quotes || !(c >= tok::RND)) continue;
        int end = i + 1;
        while (buf[end] == kMarker) ++end;
        outline->keywords.push_back({At(i), end - i, c});
        if (c == kRemToken) break;
        if (c != tok::GOTO && c != tok::GOSUB && c != tok::RUN && c != tok::LIST) continue;
        int k = end;
        while (IsSpace(buf[k])) ++k;
        int digits = k;
        while (IsDigit(buf[digits])) ++digits;
        int after = digits;
        while (buf[after] == kMarker || IsSpace(buf[after])) ++after;
        if (digits > k && buf[after] == 0 && !UseLabels) {
            long target = 0;
            for (int d = k; d < digits; ++d) target = std::min(target * 10 + (buf[d] - '0'), 100000L);
            outline->jumps.push_back({At(k), digits - k, static_cast<int>(target), ""});
        }
    }
    for (int k = 0; k < SubstitutionCount(); ++k) {
        int at, length, number;
        SubstitutionAt(k, &at, &length, &number);
        Place p;
        SourceByte(at, &p.line, &p.byte);
        --p.line;
        // The name as written: after the @, length - 1 bytes of the line as read.
        outline->jumps.push_back({p, length, number, ""});
    }
}

}  // namespace

Outline OutlineOf(const std::string& text, const Settings& settings) {
    Outline o;
    outline = &o;
    try {
        const CatchFailures catching;
        StartRun(settings);
        OpenInputText(text.data(), text.size());
        ConvertInput(OutlineLine);
        o.read = true;
    } catch (const Stopped&) {
        o.read = false;
    }
    // The names of the label references, from the text.
    std::vector<std::string> physical;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) physical.push_back(l);
    for (Outline::Jump& j : o.jumps)
        if (j.at.line < static_cast<int>(physical.size()) && physical[static_cast<std::size_t>(j.at.line)][static_cast<std::size_t>(j.at.byte)] == '@')
            j.label = physical[static_cast<std::size_t>(j.at.line)].substr(static_cast<std::size_t>(j.at.byte) + 1,
                                                                          static_cast<std::size_t>(j.length - 1));
    return o;
}

Settings SettingsOf(const std::string& text, const Settings& defaults) {
    const std::string first = text.substr(0, text.find('\n'));
    if (first.rfind("# basforge", 0) != 0) return defaults;
    std::vector<std::string> words;
    std::istringstream in(first.substr(2));
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    try {
        const CatchFailures catching;
        return ParseOptions(static_cast<int>(argv.size()), argv.data());
    } catch (const Stopped&) {
        return defaults;
    }
}

std::string FormattedText(const std::string& text, const Settings& settings) {
    if (settings.UseLabels || settings.UseExtended) return text;
    static std::uint8_t image[kMaxImageSize];
    int size = 0;
    try {
        const CatchFailures catching;
        size = ConvertText(settings, text.data(), text.size(), image);
    } catch (const Stopped&) {
        return text;  // nothing is formatted in a text basforge refuses
    }
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(image, static_cast<std::size_t>(size), &layout, &problem)) return text;
    // Each record's listed text, by line number.
    std::vector<std::pair<int, std::string>> listed;
    LineRecord record;
    int previous = 0;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &record);) {
        const ListedLine l = ListLine(record, previous);
        listed.emplace_back(record.number, l.exact ? l.text : "");
        previous = record.number;
    }
    // The text's program lines (one physical line each) in order, replaced.
    const Outline o = OutlineOf(text, settings);
    std::vector<std::string> physical;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        physical.push_back(text.substr(from, nl - from + 1));
    if (from < text.size()) physical.push_back(text.substr(from));
    std::size_t k = 0;
    for (const Outline::Line& line : o.lines) {
        if (k >= listed.size() || listed[k].first != line.number) break;
        const std::string& replacement = listed[k++].second;
        std::string& p = physical[static_cast<std::size_t>(line.at.line)];
        const bool joined = !p.empty() && p.find('\\') != std::string::npos && p.back() != '\n';
        if (replacement.empty() || joined || (p.size() > 1 && p[p.size() - 2] == '\\')) continue;
        const std::string ending = p.size() >= 2 && p.compare(p.size() - 2, 2, "\r\n") == 0 ? "\r\n"
                                   : !p.empty() && p.back() == '\n'                      ? "\n"
                                                                                         : "";
        p = replacement + ending;
    }
    std::string out;
    for (const std::string& p : physical) out += p;
    // Only what converts to the same image is kept.
    static std::uint8_t again[kMaxImageSize];
    try {
        const CatchFailures catching;
        const int n = ConvertText(settings, out.data(), out.size(), again);
        if (n != size || std::memcmp(again, image, static_cast<std::size_t>(n)) != 0) return text;
    } catch (const Stopped&) {
        return text;
    }
    return out;
}

}  // namespace basforge
