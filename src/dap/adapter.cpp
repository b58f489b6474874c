// The Debug Adapter Protocol for ZX81 BASIC: a program's text converted as
// basforge converts it (with its first line's options), loaded into the
// ZX81 by the ROM's own LOAD and run there; breakpoints on text lines, the
// line running and the GOSUB stack as the call stack, the variables as the
// ZX81 holds them, the screen as output, the report at the end.
#include "adapter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "listing.h"
#include "lsp.h"
#include "session.h"
#include "tape.h"
#include "variables.h"

namespace basforge {

using nlohmann::json;

namespace {

constexpr int kThread = 1;
// The variables' references: the three scopes, then each array's elements
// at kArrays + its place in the area's list.
constexpr int kSimple = 1, kArrayScope = 2, kLoops = 3, kRegisters = 4, kArrays = 1000;
// The stack frame of the machine code running (the BASIC lines' are 1 up).
constexpr int kCodeFrame = 1000000;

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

class DebugAdapter::Protocol {
  public:
    Protocol(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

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
    // kInput: the program waits for an INPUT answer, typed in the debug console.
    enum class State { kNone, kLaunched, kRunning, kStopped, kInput, kEnded };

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

    // A member of the arguments: absent (fallback), or of the type asked
    // for (else a json::exception, which refuses the request).
    template <class T>
    static T Arg(const json& args, const char* name, T fallback) {
        const auto found = args.find(name);
        if (found == args.end() || found->is_null()) return fallback;
        return found->get<T>();
    }
    // A whole number in int's range, or fallback when absent.
    static long long Whole(const json& args, const char* name, long long fallback) {
        const auto found = args.find(name);
        if (found == args.end() || found->is_null()) return fallback;
        if (!found->is_number_integer())
            throw json::type_error::create(302, std::string(name) + " must be a whole number", found.operator->());
        return found->get<long long>();
    }

    void Answer(const json& request) {
        const std::string command = CommandOf(request);
        const json args =
            request.contains("arguments") && request["arguments"].is_object() ? request["arguments"] : json::object();
        if (command == "initialize") {
            line_base_ = Arg(args, "linesStartAt1", true) ? 1 : 0;
            column_base_ = Arg(args, "columnsStartAt1", true) ? 1 : 0;
            Respond(request, {{"supportsConfigurationDoneRequest", true},
                              {"supportsTerminateRequest", true},
                              {"supportsEvaluateForHovers", true},
                              {"supportsSingleThreadExecutionRequests", false},
                              {"supportsDisassembleRequest", true},
                              {"supportsReadMemoryRequest", true},
                              {"supportsWriteMemoryRequest", true},
                              {"supportsInstructionBreakpoints", true},
                              {"supportsSteppingGranularity", true}});
            Event("initialized");
        } else if (command == "launch") {
            const std::string problem = Launch(args);
            if (!problem.empty()) return Refuse(request, problem);
            Respond(request);
            VerifyBreakpoints(true);
            if (configured_) Start();
        } else if (command == "setBreakpoints") {
            Respond(request, {{"breakpoints", SetBreakpoints(args)}});
        } else if (command == "setExceptionBreakpoints") {
            Respond(request, {{"breakpoints", json::array()}});
        } else if (command == "configurationDone") {
            Respond(request);
            configured_ = true;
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
                                   {{"name", "FOR loops"}, {"variablesReference", kLoops}, {"expensive", false}},
                                   {{"name", "Registers"},
                                    {"presentationHint", "registers"},
                                    {"variablesReference", kRegisters},
                                    {"expensive", false}}})}});
        } else if (command == "variables") {
            Respond(request, {{"variables", Variables(args)}});
        } else if (command == "evaluate") {
            Evaluate(request, args);
        } else if (command == "continue") {
            Respond(request, {{"allThreadsContinued", true}});
            Go(Session::Step::kNone);
        } else if (command == "setInstructionBreakpoints") {
            Respond(request, {{"breakpoints", SetInstructionBreakpoints(args)}});
        } else if (command == "disassemble") {
            Disassembly(request, args);
        } else if (command == "readMemory") {
            ReadMemory(request, args);
        } else if (command == "writeMemory") {
            WriteMemory(request, args);
        } else if ((command == "next" || command == "stepIn") &&
                   (Arg(args, "granularity", std::string()) == "instruction" || in_code_)) {
            // In machine code, or asked for: one instruction.
            Respond(request);
            if (state_ != State::kStopped || !session_ || !session_->On()) return;
            const SessionStop stop = session_->StepInstruction();
            in_code_ = true;
            code_at_ = stop.address;
            Stopped("step", "");
        } else if (command == "next" || command == "stepIn" || command == "stepOut") {
            Respond(request);
            Go(command == "next"     ? Session::Step::kOver
               : command == "stepIn" ? Session::Step::kIntoCode
                                     : Session::Step::kOut);
        } else if (command == "pause") {
            Respond(request);
            if (state_ == State::kRunning && !no_debug_) {
                session_->Pause();
            } else if (state_ == State::kInput) {
                Stopped("pause", "");
            }
        } else if (command == "terminate") {
            Respond(request);
            if (state_ != State::kEnded) End(-1);
        } else if (command == "disconnect") {
            Respond(request);
            done_ = true;
        } else {
            Refuse(request, "basforge-dap does not take the request `" + command + "'");
        }
    }

    // The program's text converted with its first line's options, loaded
    // through the ROM's own LOAD; "" or why not.
    std::string Launch(const json& args) {
        // A launch after another begins anew.
        state_ = State::kNone;
        ended_report_ = false;
        text_lines_.clear();
        basic_lines_.clear();
        const auto program = args.find("program");
        if (program == args.end() || !program->is_string() || program->get<std::string>().empty())
            return "launch needs \"program\": the program's text file";
        const std::string keys = Arg(args, "keys", std::string());
        const bool keys_given = args.contains("keys") && !args["keys"].is_null();
        const bool stop_on_entry = Arg(args, "stopOnEntry", false);
        no_debug_ = Arg(args, "noDebug", false);
        const std::string rom_given = Arg(args, "rom", std::string());
        const int ram = static_cast<int>(Whole(args, "ram", 16));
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
        text_line_count_ = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        for (const Outline::Line& line : OutlineOf(text, asked.settings).lines) {
            text_lines_[line.at.line + 1] = line.number;
            basic_lines_[line.number] = line.at.line + 1;
        }
        // The ROM, the machine, the image through LOAD.
        std::vector<std::uint8_t> rom;
        std::string place;
        std::string problem = ReadRom(rom_given.empty() ? nullptr : rom_given.c_str(), &rom, &place);
        if (!problem.empty()) return problem;
        if (rom.empty())
            return std::string("no ZX81 ROM found: put your zx81.rom (8 KB) in ") + kPersonalRomPlace +
                   ", or give \"rom\" in the launch configuration";
        session_ = std::make_unique<Session>();
        problem = session_->PowerOn(rom, ram);
        if (!problem.empty()) return place + ": " + problem;
        if (stop_on_entry && !no_debug_) session_->StopOnEntry();
        std::string warning;
        problem = session_->LoadImage(converted.image, &warning);
        if (!warning.empty()) Event("output", {{"category", "console"}, {"output", "warning: " + warning + "\n"}});
        if (!problem.empty()) return problem;
        if (!session_->Type(keys_given ? keys : session_->DefaultKeys(true), &problem)) return "\"keys\": " + problem;
        state_ = State::kLaunched;
        return "";
    }

    // ---------------------------------------------------------- breakpoints
    // Breakpoints are kept by source as the client sets them, whenever it
    // does; those of the program's text are verified once it is launched:
    // each at the program line its text line makes, or the next one after it.
    struct Breakpoint {
        int id;
        long long line;  // the client's, as it gave it
    };
    static std::string SourceKey(const std::string& path) {
        std::error_code ec;
        const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::u8path(path), ec);
        return ec ? path : p.u8string();
    }
    json SetBreakpoints(const json& args) {
        const json source = Arg(args, "source", json::object());
        const std::string path = source.is_object() ? Arg(source, "path", std::string()) : std::string();
        std::vector<Breakpoint>& kept = breakpoints_[SourceKey(path)];
        kept.clear();
        if (args.contains("breakpoints") && args["breakpoints"].is_array())
            for (const json& b : args["breakpoints"]) kept.push_back({++breakpoint_ids_, Whole(b, "line", 0)});
        else if (args.contains("lines") && args["lines"].is_array())
            for (const json& l : args["lines"]) kept.push_back({++breakpoint_ids_, l.get<long long>()});
        json result = json::array();
        for (const Breakpoint& b : kept) result.push_back(Verified(b, path));
        VerifyBreakpoints(false);
        return result;
    }
    // A breakpoint as the client is told of it; *program_line (if given)
    // the program line it stops before, or -1.
    json Verified(const Breakpoint& b, const std::string& path, int* program_line = nullptr) const {
        if (program_line) *program_line = -1;
        json out = {{"id", b.id}, {"verified", false}};
        const long long line = b.line - line_base_ + 1;  // 1-based
        if (state_ == State::kNone) {
            out["line"] = b.line;
            out["message"] = "checked when the program is launched";
            return out;
        }
        if (SourceKey(path) != SourceKey(source_)) {
            out["line"] = b.line;
            out["message"] = "not the program being debugged";
            return out;
        }
        const auto at =
            line >= 1 && line <= text_line_count_ ? text_lines_.lower_bound(static_cast<int>(line)) : text_lines_.end();
        if (at == text_lines_.end()) {
            out["line"] = b.line;
            out["message"] = line >= 1 && line <= text_line_count_ ? "no program line from here on"
                                                                   : "the program's text has no such line";
            return out;
        }
        out["verified"] = true;
        out["line"] = basic_lines_.at(at->second) - 1 + line_base_;
        if (program_line) *program_line = at->second;
        return out;
    }
    // The program's breakpoints to the session; with tell, the client told
    // of each as verified now.
    void VerifyBreakpoints(bool tell) {
        if (state_ == State::kNone) return;
        std::set<int> lines;
        const auto kept = breakpoints_.find(SourceKey(source_));
        if (kept != breakpoints_.end())
            for (const Breakpoint& b : kept->second) {
                int line;
                const json v = Verified(b, source_, &line);
                if (line >= 0) lines.insert(line);
                if (tell) Event("breakpoint", {{"reason", "changed"}, {"breakpoint", v}});
            }
        session_->SetBreakpoints(no_debug_ ? std::set<int>() : lines);
        session_->SetInstructionBreakpoints(no_debug_ ? std::set<std::uint16_t>() : code_breaks_);
    }

    // ---------------------------------------------------------- running
    void Start() { state_ = State::kRunning; }

    void Go(Session::Step step) {
        if (state_ != State::kStopped && state_ != State::kRunning && state_ != State::kInput) return;
        if (ended_report_) return End(1);
        if (state_ == State::kInput && !session_->KeysLeft()) {
            // Still waiting: nothing to run until the answer is typed.
            AskForInput();
            Event("continued", {{"threadId", kThread}, {"allThreadsContinued", true}});
            waiting_ = true;
            return;
        }
        session_->Resume(no_debug_ ? Session::Step::kNone : step);
        state_ = State::kRunning;
        in_code_ = false;
    }

    // A frame of ZX81 time, then what the program did.
    void RunSlice() {
        if (state_ != State::kRunning) return;
        const SessionStop stop = session_->Run(1);
        switch (stop.kind) {
        case SessionStop::kRunning: return;
        case SessionStop::kCode:
            in_code_ = true;
            code_at_ = stop.address;
            return Stopped(session_->InstructionBreakpoint(static_cast<std::uint16_t>(stop.address))
                               ? "instruction breakpoint"
                               : "step",
                           "");
        case SessionStop::kBreakpoint: return Stopped("breakpoint", "");
        case SessionStop::kStep: return Stopped("step", "");
        case SessionStop::kPause: return Stopped("pause", "");
        case SessionStop::kEntry: return Stopped("entry", "");
        case SessionStop::kInput:
            input_ = stop.why + (stop.line >= 0 ? " at line " + std::to_string(stop.line) : "");
            state_ = State::kInput;
            if (no_debug_) {
                Screen();
                return AskForInput();
            }
            return Stopped("pause", input_, State::kInput);
        case SessionStop::kKeysFailed:
            Event("output", {{"category", "console"}, {"output", "the keys could not be typed: " + stop.why + "\n"}});
            ended_report_ = true;
            return Stopped("exception", "the keys could not be typed");
        case SessionStop::kCrash: {
            std::string before;
            for (const std::uint16_t a : stop.before) before += " " + Hex(a) + " " + session_->InstructionAt(a) + ";";
            Event("output", {{"category", "console"},
                             {"output",
                              "the processor came to 0x0000, where the ZX81 starts again: a crash; the "
                              "instructions that ran last:" +
                                  before + "\n"}});
            in_code_ = true;
            code_at_ = stop.before.empty() ? 0 : stop.before.back();
            return Stopped("exception", "a crash: the ZX81 starts again");
        }
        case SessionStop::kHung:
            Event("output", {{"category", "console"}, {"output", "the ZX81 hung: HALT with interrupts off\n"}});
            return End(1);
        case SessionStop::kEditor:
            if (!stop.report.empty() && stop.report[0] != '0' && stop.report[0] != '9' && !no_debug_) {
                ended_report_ = true;
                return Stopped("exception", "report " + stop.report);
            }
            return End(!stop.report.empty() && stop.report[0] != '0' && stop.report[0] != '9' ? 1 : 0);
        }
    }

    void AskForInput() {
        Event("output", {{"category", "console"}, {"output", input_ + ": type the answer in the debug console\n"}});
    }

    void Stopped(const std::string& reason, const std::string& text, State state = State::kStopped) {
        state_ = state;
        waiting_ = false;
        Screen();
        json body = {{"reason", reason}, {"threadId", kThread}, {"allThreadsStopped", true}};
        if (!text.empty()) body["text"] = body["description"] = text;
        Event("stopped", body);
    }

    // The end of the program: its report, then exited and terminated, once;
    // code -1: terminated by the client.
    void End(int code) {
        if (state_ == State::kEnded) return;
        const bool terminated = code < 0;
        state_ = State::kEnded;
        if (session_ && session_->On()) {
            Screen();
            const std::string report = session_->Report();
            Event("output",
                  {{"category", "console"},
                   {"output", terminated ? std::string("terminated\n")
                                         : "report " + (report.empty() ? std::string("none") : report) + "\n"}});
        }
        Event("exited", {{"exitCode", terminated ? 1 : code}});
        Event("terminated");
    }

    // The screen, as basforge-run prints it.
    void Screen() {
        std::string text;
        for (const std::string& row : session_->Rows()) text += row + "\n";
        Event("output", {{"category", "stdout"}, {"output", text}});
    }

    // An expression: in the debug console while the program waits for
    // INPUT (or in its editor), the answer typed as keys; else a variable's
    // value by its name.
    void Evaluate(const json& request, const json& args) {
        const std::string expression = Arg(args, "expression", std::string());
        const std::string context = Arg(args, "context", std::string());
        if (context == "repl" && (state_ == State::kInput || (state_ == State::kStopped && session_->InInput()))) {
            std::string error;
            if (!session_->Type(expression + "\n", &error))
                return Refuse(request, "cannot type `" + expression + "': " + error);
            Respond(request, {{"result", "typed: " + expression}, {"variablesReference", 0}});
            // On with the answer where continue came first (or no debugging);
            // a stop at the INPUT waits for continue.
            if (state_ == State::kInput && (waiting_ || no_debug_)) {
                session_->Resume(Session::Step::kNone);
                state_ = State::kRunning;
                waiting_ = false;
                Event("continued", {{"threadId", kThread}, {"allThreadsContinued", true}});
            }
            return;
        }
        if (state_ == State::kNone || !session_ || !session_->On()) return Refuse(request, "no program is running");
        std::string name = expression;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        for (const Variable& v : session_->Variables())
            if (VariableName(v) == name || (v.name == name && v.kind != Variable::kForLoop)) {
                const bool number = v.kind == Variable::kNumber || v.kind == Variable::kForLoop;
                return Respond(request, {{"result", number ? session_->Printed(v.numbers[0])
                                                           : VariableValue(v, session_->PrintedText())},
                                         {"variablesReference", 0}});
            }
        Refuse(request,
               "no variable " + name +
                   " (the ZX81's variables are read by name; INPUT answers are typed while the program waits)");
    }

    // ---------------------------------------------------------- what it holds
    json StackFrame(int id, const std::string& name, int basic_line) {
        json frame = {{"id", id}, {"name", name}, {"line", 0}, {"column", 0}};
        const auto at = basic_lines_.find(basic_line);
        if (at != basic_lines_.end()) {
            frame["source"] = {{"path", source_}};
            frame["line"] = at->second - 1 + line_base_;
            frame["column"] = column_base_;
        }
        return frame;
    }

    json StackTrace() {
        json frames = json::array();
        if (in_code_ && session_ && session_->On()) {
            // The instruction, then the BASIC line whose USR called it.
            frames.push_back(
                {{"id", kCodeFrame},
                 {"name", Hex(code_at_) + " " + session_->InstructionAt(static_cast<std::uint16_t>(code_at_))},
                 {"line", 0},
                 {"column", 0},
                 {"instructionPointerReference", Hex(code_at_)}});
        }
        if (state_ != State::kNone && session_ && session_->On() && session_->Debugger().Current() >= 0) {
            const int current = session_->Debugger().Current();
            frames.push_back(StackFrame(1, "line " + std::to_string(current), current));
            int id = 2;
            for (const int back : session_->GosubStack())
                frames.push_back(StackFrame(id++, "GOSUB at line " + std::to_string(back - 1), back - 1));
        }
        return {{"stackFrames", frames}, {"totalFrames", frames.size()}};
    }

    // ---------------------------------------------------------- machine code
    static std::string Hex(long value) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04lX", value & 0xFFFF);
        return text;
    }
    static long Clamped(long long value, long low, long high) {
        return static_cast<long>(std::max<long long>(low, std::min<long long>(value, high)));
    }
    // An address the client gives ("0x4082", "16514"), and an offset on it.
    static bool Address(const json& args, const char* name, long* address) {
        const std::string text = Arg(args, name, std::string());
        long value = 0;
        if (!ReadNumber(text.c_str(), 0, 0xFFFF, &value, true)) return false;
        *address = value + Clamped(Whole(args, "offset", 0), -0x10000, 0x10000);
        return true;
    }

    json SetInstructionBreakpoints(const json& args) {
        json out = json::array();
        std::set<std::uint16_t> addresses;
        for (const json& b : Arg(args, "breakpoints", json::array())) {
            long address = 0;
            const bool ok = Address(b, "instructionReference", &address) && address >= 0 && address <= 0xFFFF;
            if (ok) addresses.insert(static_cast<std::uint16_t>(address));
            json v = {{"verified", ok}};
            if (ok)
                v["instructionReference"] = Hex(address);
            else
                v["message"] = "not an address of the ZX81's memory (0 to 65535)";
            out.push_back(v);
        }
        code_breaks_ = addresses;
        if (session_) session_->SetInstructionBreakpoints(no_debug_ ? std::set<std::uint16_t>() : code_breaks_);
        return out;
    }

    // Where to read instructions from to reach address in step: the start
    // of the machine code of the REM line that holds it, else far enough
    // back that instructions fall in step with it (ROM code does).
    long CodeStart(long address, long before) const {
        const int rem = session_->RemCodeStart(static_cast<std::uint16_t>(address));
        return rem >= 0 ? rem : std::max(0L, address - 64 - 4 * before);
    }

    // The instructions around an address: instructionCount of them from
    // instructionOffset (negative: before it).
    void Disassembly(const json& request, const json& args) {
        long address = 0;
        if (!Address(args, "memoryReference", &address)) return Refuse(request, "memoryReference is no address");
        if (!session_ || !session_->On()) return Refuse(request, "no program runs");
        const long offset = Clamped(Whole(args, "instructionOffset", 0), -4096, 4096);
        const long count = Clamped(Whole(args, "instructionCount", 0), 0, 4096);
        const long from = CodeStart(address, std::max(0L, -offset));
        struct Listed {
            long at;
            int length;
            std::string text;
        };
        std::vector<Listed> listed;
        long index = -1;  // of the first instruction at or after address
        for (long at = from;
             at <= 0xFFFF && (index < 0 || static_cast<long>(listed.size()) < index + offset + count);) {
            if (index < 0 && at >= address) index = static_cast<long>(listed.size());
            int length = 0;
            const std::string text = session_->InstructionAt(static_cast<std::uint16_t>(at), &length);
            listed.push_back({at, length, text});
            at += length;
        }
        if (index < 0) index = static_cast<long>(listed.size());
        json out = json::array();
        for (long k = index + offset; k < index + offset + count; ++k) {
            if (k < 0 || k >= static_cast<long>(listed.size())) {
                out.push_back({{"address", Hex(0)}, {"instruction", ""}, {"presentationHint", "invalid"}});
                continue;
            }
            const Listed& l = listed[static_cast<std::size_t>(k)];
            std::vector<std::uint8_t> bytes;
            for (long b = l.at; b < l.at + l.length && b <= 0xFFFF; ++b)
                bytes.push_back(session_->Peek(static_cast<std::uint16_t>(b)));
            out.push_back({{"address", Hex(l.at)},
                           {"instructionBytes", HexBytes(bytes.data(), bytes.size())},
                           {"instruction", l.text}});
        }
        Respond(request, {{"instructions", out}});
    }

    void ReadMemory(const json& request, const json& args) {
        long address = 0;
        if (!Address(args, "memoryReference", &address)) return Refuse(request, "memoryReference is no address");
        if (!session_ || !session_->On()) return Refuse(request, "no program runs");
        const long count = Clamped(Whole(args, "count", 0), 0, 0x10000);
        std::vector<std::uint8_t> data;
        for (long a = std::max(0L, address); a < address + count && a <= 0xFFFF; ++a)
            data.push_back(session_->Peek(static_cast<std::uint16_t>(a)));
        json body = {{"address", Hex(std::max(0L, address))}, {"data", Base64(data)}};
        if (count > static_cast<long>(data.size())) body["unreadableBytes"] = count - static_cast<long>(data.size());
        Respond(request, body);
    }

    void WriteMemory(const json& request, const json& args) {
        long address = 0;
        if (!Address(args, "memoryReference", &address)) return Refuse(request, "memoryReference is no address");
        if (!session_ || !session_->On()) return Refuse(request, "no program runs");
        std::vector<std::uint8_t> data;
        if (!FromBase64(Arg(args, "data", std::string()), &data)) return Refuse(request, "data is no base64");
        long written = 0;
        for (; written < static_cast<long>(data.size()) && address + written <= 0xFFFF; ++written)
            session_->Poke(static_cast<std::uint16_t>(address + written), data[static_cast<std::size_t>(written)]);
        Respond(request, {{"offset", 0}, {"bytesWritten", written}});
        Event("memory", {{"memoryReference", Hex(address)}, {"offset", 0}, {"count", written}});
    }

    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static std::string Base64(const std::vector<std::uint8_t>& data) {
        std::string out;
        for (std::size_t k = 0; k < data.size(); k += 3) {
            const unsigned v = static_cast<unsigned>(data[k]) << 16 |
                               (k + 1 < data.size() ? static_cast<unsigned>(data[k + 1]) << 8 : 0u) |
                               (k + 2 < data.size() ? static_cast<unsigned>(data[k + 2]) : 0u);
            out += kBase64[(v >> 18) & 63];
            out += kBase64[(v >> 12) & 63];
            out += k + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
            out += k + 2 < data.size() ? kBase64[v & 63] : '=';
        }
        return out;
    }
    static bool FromBase64(const std::string& text, std::vector<std::uint8_t>* data) {
        unsigned v = 0;
        int bits = 0;
        for (const char c : text) {
            if (c == '=') break;
            const char* at = std::strchr(kBase64, c);
            if (!at || !c) return false;
            v = (v << 6 | static_cast<unsigned>(at - kBase64)) & 0xFFFFFF;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                data->push_back(static_cast<std::uint8_t>(v >> bits));
            }
        }
        return true;
    }

    // The registers and flags, as the Registers scope shows them.
    json RegisterVariables() const {
        const Z80Registers& r = session_->Registers();
        auto pair = [](std::uint8_t hi, std::uint8_t lo) { return static_cast<long>(hi << 8 | lo); };
        const std::string flags = Session::FlagsText(r.f);
        const std::pair<const char*, long> words[] = {
            {"AF", pair(r.a, r.f)}, {"BC", pair(r.b, r.c)}, {"DE", pair(r.d, r.e)}, {"HL", pair(r.h, r.l)},
            {"IX", r.ix},           {"IY", r.iy},           {"SP", r.sp},           {"PC", r.pc},
            {"AF'", r.af_},         {"BC'", r.bc_},         {"DE'", r.de_},         {"HL'", r.hl_}};
        json out = json::array();
        out.push_back({{"name", "A"},
                       {"value", std::to_string(r.a) + " (" + Hex(r.a).substr(4) + ")"},
                       {"variablesReference", 0}});
        out.push_back({{"name", "F"}, {"value", flags}, {"variablesReference", 0}});
        for (const auto& [name, value] : words)
            out.push_back({{"name", name},
                           {"value", Hex(value) + " (" + std::to_string(value) + ")"},
                           {"variablesReference", 0}});
        out.push_back({{"name", "I"}, {"value", Hex(r.i).substr(4)}, {"variablesReference", 0}});
        out.push_back({{"name", "R"}, {"value", Hex(r.r).substr(4)}, {"variablesReference", 0}});
        return out;
    }

    json Variables(const json& args) {
        const long long reference = Whole(args, "variablesReference", 0);
        const std::string filter = Arg(args, "filter", std::string());
        const long long start = std::max(0LL, Whole(args, "start", 0));
        const long long count = std::max(0LL, Whole(args, "count", 0));
        json all = json::array();
        if (state_ != State::kNone && session_ && session_->On())
            all = reference == kRegisters ? RegisterVariables() : AllVariables(reference, start, count);
        // Array elements are indexed, the scopes' members named.
        const bool indexed = reference >= kArrays;
        if ((filter == "indexed" && !indexed) || (filter == "named" && indexed)) return json::array();
        json out = json::array();
        for (long long k = start; k < static_cast<long long>(all.size()) && (count == 0 || k < start + count); ++k)
            out.push_back(all[static_cast<std::size_t>(k)]);
        return out;
    }

    // Every member of the reference; a number array's elements are worked
    // out (by the ROM's PRINT) only from start, count of them (0: all).
    json AllVariables(long long reference, long long start, long long count) const {
        json out = json::array();
        const std::vector<Variable> vars = session_->Variables();
        if (reference >= kArrays) {
            const std::size_t at = static_cast<std::size_t>(reference - kArrays);
            if (at >= vars.size()) return out;
            const Variable& v = vars[at];
            if (v.kind == Variable::kNumberArray)
                for (std::size_t k = 0; k < v.numbers.size(); ++k) {
                    const auto at_k = static_cast<long long>(k);
                    const bool wanted = at_k >= start && (count == 0 || at_k < start + count);
                    out.push_back({{"name", Index(v.dims, k)},
                                   {"value", wanted ? session_->Printed(v.numbers[k]) : std::string()},
                                   {"variablesReference", 0}});
                }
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
                     {"value", session_->Printed(v.numbers[0])},
                     {"type", "number, exactly " + ExactNumber(v.numbers[0]) + " (" + NumberBytes(v.numbers[0]) + ")"},
                     {"evaluateName", v.name},
                     {"variablesReference", 0}});
            if (reference == kSimple && v.kind == Variable::kString)
                out.push_back({{"name", v.name},
                               {"value", QuotedText(v.text, 0, v.text.size())},
                               {"type", "string"},
                               {"evaluateName", v.name},
                               {"variablesReference", 0}});
            if (reference == kArrayScope && array) {
                // A character array's elements are its rows.
                const std::size_t row = v.dims.empty() ? 1 : static_cast<std::size_t>(std::max(1, v.dims.back()));
                const std::size_t elements =
                    v.kind == Variable::kCharArray ? (v.text.size() + row - 1) / row : v.numbers.size();
                out.push_back({{"name", VariableName(v)},
                               {"value", v.kind == Variable::kCharArray ? "character array" : "array of numbers"},
                               {"variablesReference", kArrays + static_cast<int>(k)},
                               {"indexedVariables", elements}});
            }
            if (reference == kLoops && v.kind == Variable::kForLoop)
                out.push_back({{"name", v.name},
                               {"value", session_->Printed(v.numbers[0]) + " TO " + session_->Printed(v.numbers[1]) +
                                             " STEP " + session_->Printed(v.numbers[2]) + ", NEXT goes on at line " +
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
    int line_base_ = 1, column_base_ = 1;  // the client's first line and column
    bool configured_ = false, no_debug_ = false, ended_report_ = false;
    bool waiting_ = false;  // continued at an INPUT: on as soon as the answer is typed
    bool in_code_ = false;  // stopped in machine code, at code_at_
    long code_at_ = 0;
    std::set<std::uint16_t> code_breaks_;
    std::string source_, input_;
    int text_line_count_ = 0;
    std::map<int, int> text_lines_, basic_lines_;                 // text line (1-based) -> program line, and back
    std::map<std::string, std::vector<Breakpoint>> breakpoints_;  // by source
    int breakpoint_ids_ = 0;
    std::unique_ptr<Session> session_;
};

DebugAdapter::DebugAdapter(std::istream& in, std::ostream& out) : protocol_(std::make_unique<Protocol>(in, out)) {}
DebugAdapter::~DebugAdapter() = default;
int DebugAdapter::Serve() { return protocol_->Serve(); }

}  // namespace basforge
