// The Debug Adapter Protocol for ZX81 BASIC: a program's text converted as
// basforge converts it (with its first line's options), loaded into the
// ZX81 by the ROM's own LOAD and run there; breakpoints on text lines, the
// line running and the GOSUB stack as the call stack, the variables as the
// ZX81 holds them, the screen as output, the report at the end.
#include "adapter.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "basforge.h"
#include "cli.h"
#include "debugger.h"
#include "image_check.h"
#include "keys.h"
#include "listing.h"
#include "lsp.h"
#include "machine.h"
#include "tape.h"
#include "variables.h"

namespace basforge {

using nlohmann::json;

namespace {

constexpr int kThread = 1;
// The variables' references: the three scopes, then each array's elements
// at kArrays + its place in the area's list.
constexpr int kSimple = 1, kArrayScope = 2, kLoops = 3, kArrays = 1000;
constexpr std::size_t kMostRomFile = 1u << 20;

// The index of element k of an array with these dimensions: "(2,3)".
std::string Index(const std::vector<int>& dims, std::size_t k) {
    std::vector<std::size_t> at(dims.size());
    for (std::size_t d = dims.size(); d-- > 0;) {
        at[d] = k % static_cast<std::size_t>(dims[d]) + 1;
        k /= static_cast<std::size_t>(dims[d]);
    }
    std::string out;
    for (const std::size_t i : at) out += (out.empty() ? "(" : ",") + std::to_string(i);
    return out + ")";
}

}  // namespace

class DebugAdapter::Session {
  public:
    Session(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

    int Serve() {
        // The reader shares only the inbox, which outlives the session if
        // the input is still open when the session ends.
        std::shared_ptr<Inbox> inbox = inbox_;
        std::istream* in = &in_;
        std::thread([inbox, in] { ReadMessages(*in, *inbox); }).detach();
        for (;;) {
            json message;
            if (!NextMessage(&message)) break;
            if (message.is_object() && message.value("type", "") == "request") Handle(message);
            if (done_) return 0;
        }
        // The input ended, or a frame's length could not be known: no
        // message after it can be found.
        std::lock_guard<std::mutex> lock(inbox->mutex);
        if (inbox->lost.empty()) return 0;
        Event("output", {{"category", "important"},
                         {"output", inbox->lost + ": the messages after it cannot be found, and the adapter ends\n"}});
        return 1;
    }

  private:
    enum class State { kNone, kLaunched, kRunning, kStopped, kEnded };

    // ---------------------------------------------------------- the wire
    struct Inbox {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<json> queue;
        bool ended = false;
        std::string lost;  // why the input could not be followed, if it could not
    };

    static void ReadMessages(std::istream& in, Inbox& inbox) {
        for (;;) {
            std::string body, why;
            const Frame frame = ReadFrame(in, &body, &why);
            json message;
            if (frame == Frame::kMessage && !JsonNestsTooDeep(body)) message = json::parse(body, nullptr, false);
            std::lock_guard<std::mutex> lock(inbox.mutex);
            if (frame == Frame::kEnd || frame == Frame::kLost) inbox.ended = true;
            if (frame == Frame::kLost)
                inbox.lost = why;
            else if (!message.is_discarded() && !message.is_null())
                inbox.queue.push_back(std::move(message));
            inbox.ready.notify_all();
            if (inbox.ended) return;
        }
    }

    // The next request; while the program runs, the machine runs between
    // them.  False once the input has ended.
    bool NextMessage(json* message) {
        Inbox& inbox = *inbox_;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(inbox.mutex);
                if (state_ != State::kRunning)
                    inbox.ready.wait(lock, [&inbox] { return !inbox.queue.empty() || inbox.ended; });
                if (!inbox.queue.empty()) {
                    *message = std::move(inbox.queue.front());
                    inbox.queue.pop_front();
                    return true;
                }
                if (inbox.ended) return false;
            }
            RunSlice();
        }
    }

    void Send(json message) {
        message["seq"] = ++seq_;
        const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        out_ << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
    }
    // A request's seq and command as a response names them: a seq that is
    // no whole number in range, or a command that is no string, as none.
    static json SeqOf(const json& request) {
        const auto seq = request.find("seq");
        return seq != request.end() && seq->is_number_integer() ? *seq : json(0);
    }
    static std::string CommandOf(const json& request) {
        const auto command = request.find("command");
        return command != request.end() && command->is_string() ? command->get<std::string>() : "";
    }
    void Respond(const json& request, const json& body = json::object()) {
        Send({{"type", "response"},
              {"request_seq", SeqOf(request)},
              {"success", true},
              {"command", CommandOf(request)},
              {"body", body}});
    }
    void Refuse(const json& request, const std::string& why) {
        Send({{"type", "response"},
              {"request_seq", SeqOf(request)},
              {"success", false},
              {"command", CommandOf(request)},
              {"message", why},
              {"body", {{"error", {{"id", 1}, {"format", why}}}}}});
    }
    void Event(const std::string& name, const json& body = json::object()) {
        Send({{"type", "event"}, {"event", name}, {"body", body}});
    }

    // ---------------------------------------------------------- requests
    // A request whose arguments are of the wrong type is refused, saying
    // which, and the session goes on.
    void Handle(const json& request) {
        try {
            Answer(request);
        } catch (const json::exception& e) {
            Refuse(request, "an argument of the wrong type: " + std::string(e.what()));
        }
    }

    void Answer(const json& request) {
        const std::string command = CommandOf(request);
        const json args =
            request.contains("arguments") && request["arguments"].is_object() ? request["arguments"] : json::object();
        if (command == "initialize") {
            Respond(request, {{"supportsConfigurationDoneRequest", true}, {"supportsTerminateRequest", true}});
            Event("initialized");
        } else if (command == "launch") {
            const std::string problem = Launch(args);
            if (problem.empty())
                Respond(request);
            else
                Refuse(request, problem);
        } else if (command == "setBreakpoints") {
            Respond(request, {{"breakpoints", SetBreakpoints(args)}});
        } else if (command == "setExceptionBreakpoints") {
            Respond(request, {{"breakpoints", json::array()}});
        } else if (command == "configurationDone") {
            Respond(request);
            if (state_ == State::kLaunched) Start();
        } else if (command == "threads") {
            Respond(request, {{"threads", json::array({{{"id", kThread}, {"name", "ZX81"}}})}});
        } else if (command == "stackTrace") {
            Respond(request, StackTrace());
        } else if (command == "scopes") {
            Respond(request,
                    {{"scopes",
                      json::array({{{"name", "Variables"}, {"variablesReference", kSimple}, {"expensive", false}},
                                   {{"name", "Arrays"}, {"variablesReference", kArrayScope}, {"expensive", false}},
                                   {{"name", "FOR loops"}, {"variablesReference", kLoops}, {"expensive", false}}})}});
        } else if (command == "variables") {
            Respond(request, {{"variables", Variables(args.value("variablesReference", 0))}});
        } else if (command == "continue") {
            Respond(request, {{"allThreadsContinued", true}});
            Go(false);
        } else if (command == "next" || command == "stepIn" || command == "stepOut") {
            Respond(request);
            Go(true);
        } else if (command == "pause") {
            Respond(request);
            if (state_ == State::kRunning && debugger_) {
                debugger_->StopAtNextLine();
                stop_reason_ = "pause";
            }
        } else if (command == "disconnect" || command == "terminate") {
            Respond(request);
            if (command == "terminate" && state_ != State::kEnded) Event("terminated");
            done_ = command == "disconnect";
        } else {
            Refuse(request, "basforge-dap does not take the request `" + command + "'");
        }
    }

    // The program's text converted with its first line's options, loaded
    // through the ROM's own LOAD; "" or why not.
    std::string Launch(const json& args) {
        // A launch after another begins anew: the debugger before the
        // machine it watches.
        debugger_.reset();
        machine_.reset();
        state_ = State::kNone;
        const auto program = args.find("program");
        if (program == args.end() || !program->is_string() || program->get<std::string>().empty())
            return "launch needs \"program\": the program's text file";
        source_ = program->get<std::string>();
        // (a FIFO or a device would be waited on, or read for ever)
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::u8path(source_);
        if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
            return source_ + ": not a file of program text (a device, a pipe or a folder)";
        std::FILE* in = OpenFile(source_.c_str(), "rb");
        std::string text;
        bool too_big = false;
        const bool read = in && ReadProgramText(in, &text, &too_big);
        if (in) std::fclose(in);
        if (!read) return source_ + (too_big ? ": too big for a program's text" : ": cannot read the program");
        const FileSettings asked = SettingsOf(text, Settings());
        if (!asked.problem.empty()) return source_ + ": line 1: " + asked.problem;
        const Conversion converted = ConvertText(asked.settings, text.data(), text.size());
        if (converted.failure) {
            std::string why = converted.failure->Text();
            while (!why.empty() && why.back() == '\n') why.pop_back();
            return source_ + ": " + why;
        }
        // Which text line made which line of the program.
        for (const Outline::Line& line : OutlineOf(text, asked.settings).lines) {
            text_lines_[line.at.line + 1] = line.number;
            basic_lines_[line.number] = line.at.line + 1;
        }
        std::vector<std::uint8_t> rom;
        const std::string rom_problem =
            FindRom(args.contains("rom") && args["rom"].is_string() ? args["rom"].get<std::string>() : "", &rom);
        if (!rom_problem.empty()) return rom_problem;
        keys_ = args.value("keys", std::string());
        keys_given_ = args.contains("keys");
        stop_on_entry_ = args.value("stopOnEntry", false);
        machine_ = std::make_unique<ZX81>(rom);
        if (!RunUntilWaiting(machine_.get(), 600)) return "the ZX81 did not start with this ROM";
        ImageLayout layout;
        std::string problem;
        if (!CheckLoadable(converted.image.data(), converted.image.size(), &layout, &problem)) return problem;
        Bytes tape{0xA6};
        const Bytes data = TapeData(converted.image.data(), layout);
        tape.insert(tape.end(), data.begin(), data.end());
        machine_->InsertTape(tape);
        problem = LoadFromRecorder(machine_.get(), 2000);
        if (!problem.empty()) return problem;
        autorun_ = StartedAfterLoad(machine_.get(), 600);
        debugger_ = std::make_unique<BasicDebugger>(machine_.get());
        for (const int line : breaks_) debugger_->Break(line);
        state_ = State::kLaunched;
        return "";
    }

    std::string FindRom(const std::string& given, std::vector<std::uint8_t>* rom) {
        bool asked = false;
        const std::vector<std::string> places = RomPlaces(given.empty() ? nullptr : given.c_str(), &asked);
        for (const std::string& place : places) {
            // (one too big is read as far as the bound: the check says why it is no ROM)
            std::FILE* in = OpenFile(place.c_str(), "rb");
            bool too_big = false;
            const bool read = in && ReadBounded(in, kMostRomFile, rom, &too_big);
            if (in) std::fclose(in);
            if (!read && !too_big) {
                if (asked && place == places.front()) return place + ": cannot read the ROM";
                continue;
            }
            std::string problem;
            if (!IsZX81Rom(*rom, &problem)) return place + ": not a ZX81 ROM: " + problem;
            return "";
        }
        return std::string("no ZX81 ROM found: put your zx81.rom (8 KB) in ") + kPersonalRomPlace +
               ", or give \"rom\" in the launch configuration";
    }

    // Breakpoints on text lines: each at the program line the text line
    // makes, or the next one after it.
    json SetBreakpoints(const json& args) {
        json result = json::array();
        breaks_.clear();
        if (args.contains("breakpoints") && args["breakpoints"].is_array())
            for (const json& b : args["breakpoints"]) {
                const int line = b.is_object() ? b.value("line", 0) : 0;
                const auto at = text_lines_.lower_bound(line);
                if (at == text_lines_.end()) {
                    result.push_back(
                        {{"verified", false}, {"line", line}, {"message", "no program line from here on"}});
                    continue;
                }
                breaks_.push_back(at->second);
                result.push_back({{"verified", true}, {"line", basic_lines_[at->second]}});
            }
        if (debugger_) {
            debugger_->ClearBreaks();
            for (const int line : breaks_) debugger_->Break(line);
        }
        return result;
    }

    // RUN (or the keys), unless the program already runs by itself.
    void Start() {
        if (stop_on_entry_) {
            debugger_->StopAtNextLine();
            stop_reason_ = "entry";
        }
        const std::string keys = keys_given_ ? keys_ : autorun_ ? "" : "RUN\n";
        std::string error;
        state_ = State::kRunning;
        if (!TypeText(machine_.get(), keys, 3000, &error) && !machine_->Stopped())
            Event("output", {{"category", "console"}, {"output", "the keys could not be typed: " + error + "\n"}});
    }

    void Go(bool step) {
        if (!machine_ || (state_ != State::kStopped && state_ != State::kRunning)) return;
        if (ended_report_) {
            Finish();
            return;
        }
        if (step) {
            debugger_->StopAtNextLine();
            stop_reason_ = "step";
        }
        machine_->Resume();
        state_ = State::kRunning;
    }

    // A frame of ZX81 time, then what the program did.
    void RunSlice() {
        if (!machine_ || state_ != State::kRunning) return;
        const std::uint64_t end = machine_->TStates() + ZX81::kFrameTStates;
        while (machine_->TStates() < end && !machine_->Stopped() && !WaitingForKey(*machine_)) machine_->Step();
        if (machine_->Stopped()) {
            Stopped(stop_reason_.empty() ? "breakpoint" : stop_reason_, "");
            stop_reason_.clear();
        } else if (WaitingForKey(*machine_)) {
            const std::string report = ScreenReport(ScreenRows(*machine_));
            if (machine_->Peek(sv::FLAGX) & 0x20) {
                Stopped("pause", "waiting for INPUT");
            } else if (!report.empty() && report[0] != '0' && report[0] != '9') {
                ended_report_ = true;
                Stopped("exception", "report " + report);
            } else {
                Finish();
            }
        }
    }

    void Stopped(const std::string& reason, const std::string& text) {
        state_ = State::kStopped;
        Screen();
        json body = {{"reason", reason}, {"threadId", kThread}, {"allThreadsStopped", true}};
        if (!text.empty()) body["text"] = body["description"] = text;
        Event("stopped", body);
    }

    void Finish() {
        Screen();
        const std::string report = ScreenReport(ScreenRows(*machine_));
        Event("output", {{"category", "console"},
                         {"output", "report " + (report.empty() ? std::string("none") : report) + "\n"}});
        state_ = State::kEnded;
        Event("exited", {{"exitCode", !report.empty() && report[0] != '0' && report[0] != '9' ? 1 : 0}});
        Event("terminated");
    }

    // The screen, as basforge-run prints it.
    void Screen() {
        std::string text;
        for (const std::string& row : ScreenRows(*machine_)) text += row + "\n";
        Event("output", {{"category", "stdout"}, {"output", text}});
    }

    // ---------------------------------------------------------- what it holds
    json StackFrame(int id, const std::string& name, int basic_line) {
        json frame = {{"id", id}, {"name", name}, {"line", 0}, {"column", 0}};
        const auto at = basic_lines_.find(basic_line);
        if (at != basic_lines_.end()) {
            frame["source"] = {{"path", source_}};
            frame["line"] = at->second;
            frame["column"] = 1;
        }
        return frame;
    }

    json StackTrace() {
        json frames = json::array();
        if (machine_ && debugger_ && debugger_->Current() >= 0) {
            frames.push_back(StackFrame(1, "line " + std::to_string(debugger_->Current()), debugger_->Current()));
            int id = 2;
            for (const int back :
                 GosubLines([this](unsigned a) { return machine_->Peek(static_cast<std::uint16_t>(a)); },
                            machine_->Peek16(sv::ERR_SP)))
                frames.push_back(StackFrame(id++, "GOSUB at line " + std::to_string(back - 1), back - 1));
        }
        return {{"stackFrames", frames}, {"totalFrames", frames.size()}};
    }

    std::vector<Variable> ReadAll() const {
        std::vector<Variable> vars;
        if (!machine_) return vars;
        const std::vector<std::uint8_t> area =
            machine_->Memory(machine_->Peek16(sv::VARS), machine_->Peek16(sv::E_LINE));
        std::size_t end = 0;
        ReadVariables(area.data(), area.size(), &vars, &end);
        return vars;
    }

    json Variables(int reference) {
        json out = json::array();
        const std::vector<Variable> vars = ReadAll();
        if (reference >= kArrays) {
            const std::size_t at = static_cast<std::size_t>(reference - kArrays);
            if (at >= vars.size()) return out;
            const Variable& v = vars[at];
            if (v.kind == Variable::kNumberArray)
                for (std::size_t k = 0; k < v.numbers.size(); ++k)
                    out.push_back({{"name", Index(v.dims, k)},
                                   {"value", PrintedNumber(v.numbers[k])},
                                   {"variablesReference", 0}});
            if (v.kind == Variable::kCharArray) {
                const std::size_t row = static_cast<std::size_t>(v.dims.back());
                std::vector<int> outer(v.dims.begin(), v.dims.end() - 1);
                for (std::size_t k = 0; k * row < v.text.size(); ++k)
                    out.push_back({{"name", outer.empty() ? "()" : Index(outer, k)},
                                   {"value", QuotedText(v.text, k * row, row)},
                                   {"variablesReference", 0}});
            }
            return out;
        }
        for (std::size_t k = 0; k < vars.size(); ++k) {
            const Variable& v = vars[k];
            const bool array = v.kind == Variable::kNumberArray || v.kind == Variable::kCharArray;
            if (reference == kSimple && v.kind == Variable::kNumber)
                out.push_back(
                    {{"name", v.name},
                     {"value", PrintedNumber(v.numbers[0])},
                     {"type", "number, exactly " + ExactNumber(v.numbers[0]) + " (" + NumberBytes(v.numbers[0]) + ")"},
                     {"evaluateName", v.name},
                     {"variablesReference", 0}});
            if (reference == kSimple && v.kind == Variable::kString)
                out.push_back({{"name", v.name},
                               {"value", QuotedText(v.text, 0, v.text.size())},
                               {"type", "string"},
                               {"variablesReference", 0}});
            if (reference == kArrayScope && array)
                out.push_back({{"name", VariableName(v)},
                               {"value", v.kind == Variable::kCharArray ? "character array" : "array of numbers"},
                               {"variablesReference", kArrays + static_cast<int>(k)},
                               {"indexedVariables", v.numbers.size()}});
            if (reference == kLoops && v.kind == Variable::kForLoop)
                out.push_back({{"name", v.name},
                               {"value", PrintedNumber(v.numbers[0]) + " TO " + PrintedNumber(v.numbers[1]) + " STEP " +
                                             PrintedNumber(v.numbers[2]) + ", NEXT goes on at line " +
                                             std::to_string(v.loop_line)},
                               {"variablesReference", 0}});
        }
        return out;
    }

    std::istream& in_;
    std::ostream& out_;
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    bool done_ = false;
    long seq_ = 0;
    State state_ = State::kNone;
    std::string source_, keys_, stop_reason_;
    bool keys_given_ = false, stop_on_entry_ = false, autorun_ = false, ended_report_ = false;
    std::map<int, int> text_lines_, basic_lines_;  // text line (1-based) -> program line, and back
    std::vector<int> breaks_;
    std::unique_ptr<ZX81> machine_;
    std::unique_ptr<BasicDebugger> debugger_;
};

DebugAdapter::DebugAdapter(std::istream& in, std::ostream& out) : session_(std::make_unique<Session>(in, out)) {}
DebugAdapter::~DebugAdapter() = default;
int DebugAdapter::Serve() { return session_->Serve(); }

}  // namespace basforge
