// The debug adapter in-process, its streams given as a client would fill
// them: what it answers, and how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "adapter.h"
#include "support.h"

namespace {

using nlohmann::json;
using namespace testing_support;

std::string Frame(const json& message) {
    const std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The messages the adapter wrote, in order.
std::vector<json> Messages(const std::string& wire) {
    std::vector<json> messages;
    for (std::size_t at = 0; (at = wire.find("Content-Length: ", at)) != std::string::npos;) {
        const std::size_t length = std::stoul(wire.substr(at + 16));
        const std::size_t body = wire.find("\r\n\r\n", at) + 4;
        messages.push_back(json::parse(wire.substr(body, length)));
        at = body + length;
    }
    return messages;
}

struct Session {
    int status = 0;
    std::vector<json> messages;
};

Session Serve(const std::string& input) {
    // The adapter's reader may still be at the input's end when Serve
    // returns (after disconnect): the input lives as long as the test.
    static std::vector<std::unique_ptr<std::istringstream>> inputs;
    inputs.push_back(std::make_unique<std::istringstream>(input));
    std::istream& in = *inputs.back();
    std::ostringstream out;
    basforge::DebugAdapter adapter(in, out);
    Session s;
    s.status = adapter.Serve();
    s.messages = Messages(out.str());
    return s;
}

const json kInitialize = {
    {"seq", 1}, {"type", "request"}, {"command", "initialize"}, {"arguments", {{"adapterID", "basforge"}}}};

// A frame whose length cannot be known leaves nothing after it to be
// found: the adapter says so and ends as failed; at the input's end, or
// after disconnect, it ends as it should.
TEST(DebugAdapter, EndsAsFailedOnlyWhenItLosesTheInput) {
    for (const char* lost : {"Content-Length: abc\r\n\r\n{}", "Content-Type: x\r\n\r\n{}"}) {
        const Session s = Serve(Frame(kInitialize) + lost);
        EXPECT_EQ(s.status, 1) << lost;
        ASSERT_FALSE(s.messages.empty());
        EXPECT_EQ(s.messages.back()["event"], "output");
        EXPECT_NE(s.messages.back()["body"]["output"].get<std::string>().find("cannot be found"), std::string::npos);
    }
    EXPECT_EQ(Serve(Frame(kInitialize)).status, 0);
    const Session disconnected =
        Serve(Frame(kInitialize) + Frame({{"seq", 2}, {"type", "request"}, {"command", "disconnect"}}));
    EXPECT_EQ(disconnected.status, 0);
    EXPECT_EQ(disconnected.messages.back()["command"], "disconnect");
}

json Request(int seq, const std::string& command, const json& arguments) {
    return {{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
}

// The response to the request of that seq.
json ResponseTo(const Session& s, int seq) {
    for (const json& m : s.messages)
        if (m.value("type", "") == "response" && m["request_seq"] == seq) return m;
    return nullptr;
}

// Arguments of the wrong type, as clients send them (dap-mode's template
// with no file: "program": null), a program that is a device, a seq that
// is no whole number: each refused with a word, the session going on (it
// ended with an uncaught exception, or waited on a FIFO for ever).
TEST(DebugAdapter, WrongArgumentsAreRefusedAndTheSessionGoesOn) {
    TempDir dir;
    WriteFile(dir / "p.bas", "10 PRINT 1\n");
    const std::string program = dir / "p.bas", rom = RomFile();
    std::vector<json> launches = {
        {{"program", nullptr}}, {{"program", 5}}, {{"program", "/dev/null"}}, {{"program", dir.path()}}};
    // (the members read once the ROM is found)
    if (!rom.empty()) {
        launches.push_back({{"program", program}, {"rom", rom}, {"keys", 5}});
        launches.push_back({{"program", program}, {"rom", rom}, {"stopOnEntry", "yes"}});
    } else {
        std::printf("%s: keys and stopOnEntry of the wrong type are not tried\n", kNoRom);
    }
    for (const json& arguments : launches) {
        const Session s = Serve(Frame(kInitialize) + Frame(Request(2, "launch", arguments)) +
                                Frame(Request(3, "threads", json::object())));
        const json launched = ResponseTo(s, 2), threads = ResponseTo(s, 3);
        ASSERT_FALSE(launched.is_null()) << arguments.dump();
        EXPECT_FALSE(launched["success"].get<bool>()) << arguments.dump();
        EXPECT_FALSE(launched.value("message", "").empty()) << arguments.dump();
        ASSERT_FALSE(threads.is_null()) << arguments.dump() << ": the session did not go on";
        EXPECT_TRUE(threads["success"].get<bool>());
    }
    const Session breakpoint =
        Serve(Frame(kInitialize) + Frame(Request(2, "setBreakpoints", {{"breakpoints", {{{"line", "3"}}}}})) +
              Frame(Request(3, "variables", {{"variablesReference", "x"}})));
    EXPECT_FALSE(ResponseTo(breakpoint, 2).is_null());
    EXPECT_FALSE(ResponseTo(breakpoint, 3).is_null());
    // A second launch in one session begins anew (it freed the machine the
    // debugger still watched).
    if (!rom.empty()) {
        const json launch = {{"program", program}, {"rom", rom}};
        const Session twice =
            Serve(Frame(kInitialize) + Frame(Request(2, "launch", launch)) + Frame(Request(3, "launch", launch)) +
                  Frame(Request(4, "disconnect", json::object())));
        EXPECT_TRUE(ResponseTo(twice, 2)["success"].get<bool>());
        EXPECT_TRUE(ResponseTo(twice, 3)["success"].get<bool>());
    }
    for (const json& seq : {json("x"), json(1e300)}) {
        const Session s =
            Serve(Frame(kInitialize) + Frame({{"seq", seq}, {"type", "request"}, {"command", "threads"}}));
        ASSERT_EQ(s.messages.size(), 3u) << seq.dump();  // initialize's response and event, then this one's
        EXPECT_EQ(s.messages.back()["request_seq"], 0);
    }
}

// ---------------------------------------------------------------- a client
// A stream between the test and the adapter: what one side writes, the
// other reads, waiting for it.
class Pipe : public std::streambuf {
  public:
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    // The bytes written so far, once pred(bytes) is true (false: not
    // within the time).
    bool WaitFor(const std::function<bool(const std::string&)>& pred, std::string* bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool met = ready_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(data_); });
        *bytes = data_;
        return met;
    }

  protected:
    int_type underflow() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return read_ < data_.size() || closed_; });
        if (read_ >= data_.size()) return traits_type::eof();
        one_ = data_[read_++];
        setg(&one_, &one_, &one_ + 1);
        return traits_type::to_int_type(one_);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.append(s, static_cast<std::size_t>(n));
        ready_.notify_all();
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return c;
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string data_;
    std::size_t read_ = 0;
    bool closed_ = false;
    char one_ = 0;
};

// The adapter on its own thread, talked to as an editor does: a request,
// then its response; the events as they come.
class Client {
  public:
    Client() {
        // The adapter's reader may outlive the client: its streams stay.
        static std::vector<std::unique_ptr<Pipe>> pipes;
        pipes.push_back(std::make_unique<Pipe>());
        to_ = pipes.back().get();
        pipes.push_back(std::make_unique<Pipe>());
        from_ = pipes.back().get();
        static std::vector<std::unique_ptr<std::istream>> ins;
        static std::vector<std::unique_ptr<std::ostream>> outs;
        ins.push_back(std::make_unique<std::istream>(to_));
        outs.push_back(std::make_unique<std::ostream>(from_));
        std::istream* in = ins.back().get();
        std::ostream* out = outs.back().get();
        server_ = std::thread([in, out] {
            basforge::DebugAdapter adapter(*in, *out);
            adapter.Serve();
        });
    }
    ~Client() {
        Send("disconnect", json::object());
        to_->Close();
        server_.join();
    }

    // Sends a request; its response (null if none came).
    json Request(const std::string& command, const json& arguments) {
        const int seq = Send(command, arguments);
        json found;
        Wait([&](const json& m) {
            if (m.value("type", "") == "response" && m["request_seq"] == seq) found = m;
            return !found.is_null();
        });
        return found;
    }
    // The first event of that name not waited for before (null if none came).
    json Event(const std::string& name) {
        json found;
        Wait([&](const json& m) {
            if (m.value("type", "") == "event" && m["event"] == name && m["seq"].get<long>() > taken_) found = m;
            return !found.is_null();
        });
        if (!found.is_null()) taken_ = found["seq"].get<long>();
        return found;
    }
    // Every message so far.
    std::vector<json> Messages() {
        std::string bytes;
        from_->WaitFor([](const std::string&) { return true; }, &bytes);
        return testing_support_messages(bytes);
    }
    json Launch(const json& arguments, bool configure = true) {
        const json launched = Request("launch", arguments);
        if (configure) Request("configurationDone", json::object());
        return launched;
    }

  private:
    static std::vector<json> testing_support_messages(const std::string& wire) {
        std::vector<json> messages;
        for (std::size_t at = 0; (at = wire.find("Content-Length: ", at)) != std::string::npos;) {
            // (a message half written is left for the next look)
            const std::size_t end = wire.find("\r\n\r\n", at);
            if (end == std::string::npos) break;
            const std::size_t length = std::stoul(wire.substr(at + 16));
            if (end + 4 + length > wire.size()) break;
            const std::size_t body = end + 4;
            messages.push_back(json::parse(wire.substr(body, length)));
            at = body + length;
        }
        return messages;
    }
    int Send(const std::string& command, const json& arguments) {
        const int seq = ++seq_;
        const std::string body =
            json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump();
        std::ostream out(to_);
        out << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
        return seq;
    }
    void Wait(const std::function<bool(const json&)>& found) {
        std::string bytes;
        const bool met = from_->WaitFor(
            [&](const std::string& wire) {
                for (const json& m : testing_support_messages(wire))
                    if (found(m)) return true;
                return false;
            },
            &bytes);
        if (!met) ADD_FAILURE() << "no answer came; the adapter wrote:\n" << bytes;
    }

    Pipe *to_, *from_;
    std::thread server_;
    int seq_ = 0;
    long taken_ = 0;
};

// The line of the top stack frame, and its GOSUB frames' lines.
std::vector<int> StackLines(Client& c) {
    std::vector<int> lines;
    const json trace = c.Request("stackTrace", {{"threadId", 1}});
    for (const json& frame : trace["body"]["stackFrames"]) lines.push_back(frame["line"].get<int>());
    return lines;
}

// The adapter as a client relies on it, one finding a row: breakpoints
// set before launch, configurationDone before launch, another source's
// breakpoints, lines that no text has, an INPUT answered from the debug
// console, keys kept across a stop, terminate, next over a GOSUB, stepOut,
// noDebug, zero-based lines, variables paged and a character array's rows,
// the first line of a program that runs by itself, nested GOSUBs.
TEST(DebugAdapter, AsAClientReliesOnIt) {
    const std::string rom = RomFile();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const std::string program = dir / "p.bas";
    WriteFile(program,
              "10 LET A=1\n"            // text line 1
              "20 GOSUB 100\n"          // 2
              "30 PRINT A\n"            // 3
              "40 INPUT B\n"            // 4
              "50 PRINT B*2\n"          // 5
              "60 STOP\n"               // 6
              "100 GOSUB 200\n"         // 7
              "110 LET A=A+1\n"         // 8
              "120 RETURN\n"            // 9
              "200 DIM C$(3,4)\n"       // 10
              "210 LET C$(2)=\"AB\"\n"  // 11
              "220 RETURN\n");          // 12
    const json launch = {{"program", program}, {"rom", rom}};
    const json init = {{"adapterID", "basforge"}};

    {  // breakpoints before launch are kept, and verified at launch
        Client c;
        c.Request("initialize", init);
        const json set =
            c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 8}}}}});
        EXPECT_FALSE(set["body"]["breakpoints"][0]["verified"].get<bool>());
        c.Launch(launch);
        const json verified = c.Event("breakpoint");
        EXPECT_TRUE(verified["body"]["breakpoint"]["verified"].get<bool>()) << verified.dump();
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "breakpoint");
        EXPECT_EQ(StackLines(c), (std::vector<int>{8, 2}));
    }
    {  // configurationDone before launch: the program starts at launch
        Client c;
        c.Request("initialize", init);
        c.Request("configurationDone", json::object());
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 3}}}}});
        c.Launch(launch, false);
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "breakpoint");
        EXPECT_EQ(StackLines(c), (std::vector<int>{3}));
    }
    {  // another source's breakpoints leave the program's; no such lines are refused
        Client c;
        c.Request("initialize", init);
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 3}}}}});
        const json other =
            c.Request("setBreakpoints", {{"source", {{"path", dir / "other.bas"}}}, {"breakpoints", {{{"line", 1}}}}});
        c.Launch(launch);
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "breakpoint");
        EXPECT_EQ(StackLines(c), (std::vector<int>{3}));
        const json odd =
            c.Request("setBreakpoints", {{"source", {{"path", program}}},
                                         {"breakpoints", {{{"line", 0}}, {{"line", -7}}, {{"line", 2147483648LL}}}}});
        for (const json& b : odd["body"]["breakpoints"]) EXPECT_FALSE(b["verified"].get<bool>()) << b.dump();
        const json again =
            c.Request("setBreakpoints", {{"source", {{"path", dir / "other.bas"}}}, {"breakpoints", {{{"line", 1}}}}});
        EXPECT_FALSE(again["body"]["breakpoints"][0]["verified"].get<bool>());
    }
    {  // an INPUT answered from the debug console; the stop names it
        Client c;
        c.Request("initialize", init);
        c.Launch(launch);
        const json waiting = c.Event("stopped");
        EXPECT_NE(waiting["body"].value("text", "").find("waiting for INPUT of a number at line 40"), std::string::npos)
            << waiting.dump();
        const json typed = c.Request("evaluate", {{"expression", "21"}, {"context", "repl"}});
        EXPECT_TRUE(typed["success"].get<bool>()) << typed.dump();
        c.Request("continue", {{"threadId", 1}});
        EXPECT_EQ(c.Event("exited")["body"]["exitCode"], 0);  // STOP: report 9
        bool shown = false;
        for (const json& m : c.Messages())
            if (m.value("event", "") == "output" && m["body"]["output"].get<std::string>().rfind("2\n42\n", 0) == 0)
                shown = true;
        EXPECT_TRUE(shown);
    }
    {  // keys given at launch are kept across a stop before the INPUT; terminate ends it once
        Client c;
        c.Request("initialize", init);
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 3}}}}});
        c.Launch({{"program", program}, {"rom", rom}, {"keys", "RUN\n5\n"}});
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "breakpoint");
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", json::array()}});
        c.Request("continue", {{"threadId", 1}});
        EXPECT_EQ(c.Event("exited")["body"]["exitCode"], 0);
        c.Request("terminate", json::object());
        EXPECT_FALSE(c.Event("terminated").is_null());
        int terminated = 0;
        for (const json& m : c.Messages()) terminated += m.value("event", "") == "terminated";
        EXPECT_EQ(terminated, 1);
    }
    {  // next steps over a GOSUB; stepOut runs to the line after it
        Client c;
        c.Request("initialize", init);
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 2}}, {{"line", 7}}}}});
        c.Launch(launch);
        c.Event("stopped");
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", json::array()}});
        c.Request("next", {{"threadId", 1}});
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "step");
        EXPECT_EQ(StackLines(c), (std::vector<int>{3}));
    }
    {
        Client c;
        c.Request("initialize", init);
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 10}}}}});
        c.Launch(launch);
        c.Event("stopped");
        EXPECT_EQ(StackLines(c), (std::vector<int>{10, 7, 2}));  // the same GOSUB stack --vars reads
        c.Request("stepOut", {{"threadId", 1}});
        c.Event("stopped");
        EXPECT_EQ(StackLines(c), (std::vector<int>{8, 2}));
        // Variables paged, a character array's rows.
        const json arrays = c.Request("variables", {{"variablesReference", 2}})["body"]["variables"];
        ASSERT_EQ(arrays.size(), 1u);
        EXPECT_EQ(arrays[0]["indexedVariables"], 3);
        const json rows = c.Request("variables", {{"variablesReference", arrays[0]["variablesReference"]},
                                                  {"filter", "indexed"},
                                                  {"start", 1},
                                                  {"count", 1}})["body"]["variables"];
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["name"], "(2)");
        EXPECT_EQ(rows[0]["value"], "\"AB  \"");
        EXPECT_TRUE(
            c.Request("variables", {{"variablesReference", 1}, {"filter", "indexed"}})["body"]["variables"].empty());
    }
    {  // terminate stops a running program: terminated once, nothing after it
        WriteFile(dir / "loop.bas", "10 PRINT \"X\";\n20 GOTO 10\n");
        Client c;
        c.Request("initialize", init);
        c.Launch({{"program", dir / "loop.bas"}, {"rom", rom}});
        c.Request("terminate", json::object());
        c.Event("terminated");
        c.Request("threads", json::object());
        int terminated = 0;
        bool after = false;
        for (const json& m : c.Messages()) {
            if (terminated && m.value("event", "") == "output") after = true;
            terminated += m.value("event", "") == "terminated";
        }
        EXPECT_EQ(terminated, 1);
        EXPECT_FALSE(after);
    }
    {  // noDebug runs through its breakpoints
        Client c;
        c.Request("initialize", init);
        c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 3}}}}});
        c.Launch({{"program", program}, {"rom", rom}, {"noDebug", true}, {"keys", "RUN\n4\n"}});
        EXPECT_EQ(c.Event("exited")["body"]["exitCode"], 0);
    }
    {  // zero-based lines
        Client c;
        c.Request("initialize", {{"adapterID", "basforge"}, {"linesStartAt1", false}});
        const json set =
            c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 2}}}}});
        c.Launch(launch);
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "breakpoint");
        EXPECT_EQ(StackLines(c), (std::vector<int>{2}));  // text line 3, zero-based
    }
    {  // a program that runs by itself stops on entry at its first line
        WriteFile(dir / "auto.bas", "# basforge -e\n#!autorun 10\n10 PRINT \"A\"\n20 PRINT \"B\"\n");
        Client c;
        c.Request("initialize", init);
        c.Launch({{"program", dir / "auto.bas"}, {"rom", rom}, {"stopOnEntry", true}});
        EXPECT_EQ(c.Event("stopped")["body"]["reason"], "entry");
        EXPECT_EQ(StackLines(c), (std::vector<int>{3}));
    }
}

// Machine code beside BASIC: a step into the line with USR reaches the
// routine; an instruction breakpoint on a label of it, a step by
// instruction, the registers, the stack of both levels, the disassembly
// and the memory as VS Code's disassembly view and memory inspector ask.
TEST(DebugAdapter, MachineCodeBesideBasic) {
    const std::string rom = RomFile();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    // The routine at 0x4082, its loop at 0x4087; the USR on text line 14.
    TempDir dir;
    const std::string program = dir / "sum.bas";
    WriteFile(program, ReadFile(FIXTURES_DIR "/usr-sum.bas"));
    const json launch = {{"program", program}, {"rom", rom}};
    Client c;
    const json capabilities = c.Request("initialize", {{"adapterID", "basforge"}})["body"];
    for (const char* cap : {"supportsDisassembleRequest", "supportsReadMemoryRequest", "supportsWriteMemoryRequest",
                            "supportsInstructionBreakpoints", "supportsSteppingGranularity"})
        EXPECT_TRUE(capabilities.value(cap, false)) << cap;
    c.Request("setBreakpoints", {{"source", {{"path", program}}}, {"breakpoints", {{{"line", 14}}}}});
    c.Launch(launch);
    EXPECT_EQ(c.Event("stopped")["body"]["reason"], "breakpoint");
    // A step into the line with USR: the routine's first instruction.
    c.Request("stepIn", {{"threadId", 1}});
    EXPECT_EQ(c.Event("stopped")["body"]["reason"], "step");
    json frames = c.Request("stackTrace", {{"threadId", 1}})["body"]["stackFrames"];
    ASSERT_EQ(frames.size(), 2u) << frames.dump();
    EXPECT_EQ(frames[0]["instructionPointerReference"], "0x4082");
    EXPECT_EQ(frames[0]["name"], "0x4082 LD HL,0x0000");
    EXPECT_EQ(frames[1]["line"], 14);  // the BASIC line whose USR called it
    // An instruction breakpoint at the loop, then on to it.
    const json set = c.Request("setInstructionBreakpoints", {{"breakpoints", {{{"instructionReference", "0x4087"}}}}});
    EXPECT_TRUE(set["body"]["breakpoints"][0]["verified"].get<bool>());
    c.Request("continue", {{"threadId", 1}});
    EXPECT_EQ(c.Event("stopped")["body"]["reason"], "instruction breakpoint");
    auto registers = [&c] {
        std::map<std::string, std::string> found;
        const json got = c.Request("variables", {{"variablesReference", 4}});
        for (const json& v : got["body"]["variables"])
            found[v["name"].get<std::string>()] = v["value"].get<std::string>();
        if (found.empty()) ADD_FAILURE() << got.dump();
        return found;
    };
    std::map<std::string, std::string> r = registers();
    EXPECT_EQ(r["PC"], "0x4087 (16519)");
    EXPECT_EQ(r["HL"], "0x0000 (0)");
    EXPECT_EQ(r["BC"].substr(0, 4), "0x64");
    // A step by instruction, twice: E holds B, then D 0.
    c.Request("next", {{"threadId", 1}, {"granularity", "instruction"}});
    EXPECT_EQ(c.Event("stopped")["body"]["reason"], "step");
    c.Request("stepIn", {{"threadId", 1}, {"granularity", "instruction"}});
    c.Event("stopped");
    r = registers();
    EXPECT_EQ(r["PC"], "0x408A (16522)");
    EXPECT_EQ(r["DE"], "0x0064 (100)");
    // The disassembly around it, and the memory.
    const json listed = c.Request(
        "disassemble",
        {{"memoryReference", "0x4087"}, {"instructionOffset", -2}, {"instructionCount", 4}})["body"]["instructions"];
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["instruction"], "LD HL,0x0000");
    EXPECT_EQ(listed[1]["address"], "0x4085");
    EXPECT_EQ(listed[2]["instruction"], "LD E,B");
    EXPECT_EQ(listed[3]["instructionBytes"], "16 00");
    EXPECT_EQ(c.Request("readMemory", {{"memoryReference", "0x4082"}, {"count", 3}})["body"]["data"], "IQAA");
    // Memory written: the loop's count, read back.
    const json written = c.Request("writeMemory", {{"memoryReference", "0x4086"}, {"data", "Cg=="}});
    EXPECT_EQ(written["body"]["bytesWritten"], 1);
    EXPECT_EQ(c.Request("readMemory", {{"memoryReference", "16518"}, {"count", 1}})["body"]["data"], "Cg==");
    // On to the end: the routine's sum.
    c.Request("setInstructionBreakpoints", {{"breakpoints", json::array()}});
    c.Request("continue", {{"threadId", 1}});
    bool summed = false;
    for (json out; !(out = c.Event("output")).is_null() && !summed;)
        summed = out["body"]["output"].get<std::string>().rfind("5050", 0) == 0;
    EXPECT_TRUE(summed);
}

}  // namespace
