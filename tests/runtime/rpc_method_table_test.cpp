// labels: automation
#include "base/file_descriptor.h"
#include "base/text.h"
#include "runtime/automation_stream.h"
#include "runtime/line_framer.h"
#include "runtime/rpc_method_table.h"

#include "tests/support/test_support.h"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zarn_automation {
namespace {

using git_client::Error;
using git_client::Result;

std::vector<std::pair<LineFramer::Frame::Kind, std::string>> drain(LineFramer& framer)
{
    std::vector<std::pair<LineFramer::Frame::Kind, std::string>> frames;
    while (auto frame = framer.next())
        frames.emplace_back(frame->kind, frame->text);
    return frames;
}

// With an 8-byte limit: "ab" gives nothing yet and leaves a line begun; "c\nde\n" completes two
// lines, and because the buffer then ends right after a line end, `inside_line` is false; "\nxy"
// adds an empty line and starts "xy", which stays as the partial line.
TEST(LineFramer, CutsLinesAcrossPiecesAndRefusesOversizedOnesOnce)
{
    using Kind = LineFramer::Frame::Kind;
    LineFramer framer(8);
    framer.feed("ab");
    EXPECT_TRUE(drain(framer).empty());
    EXPECT_TRUE(framer.inside_line());
    framer.feed("c\nde\n");
    EXPECT_FALSE(framer.inside_line()) << "whole lines, not yet taken, are not a line begun";
    framer.feed("\nxy");
    auto frames = drain(framer);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], std::make_pair(Kind::Line, std::string("abc")));
    EXPECT_EQ(frames[1], std::make_pair(Kind::Line, std::string("de")));
    EXPECT_EQ(frames[2], std::make_pair(Kind::Line, std::string()));
    EXPECT_TRUE(framer.has_partial_line());

    // "xy" grows past 8 bytes without a line end: reported at once, then skipped to its end.
    framer.feed("1234567");
    // "xy" plus "1234567" is 9 bytes with no line end, one over the limit, so a single TooLong
    // frame comes before the line has ended.
    frames = drain(framer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, Kind::TooLong);
    // While a refused line is being skipped, its bytes are dropped rather than buffered, so 100
    // more bytes leave nothing buffered and produce no further frame.
    framer.feed(std::string(100, 'z'));
    EXPECT_TRUE(drain(framer).empty());
    EXPECT_EQ(framer.buffered_bytes(), 0u);
    EXPECT_TRUE(framer.inside_line()) << "the skipped line has not ended";
    // The "\n" after "zzz" ends the skipped line, so framing resumes and only "ok" comes out.
    framer.feed("zzz\nok\n");
    frames = drain(framer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(Kind::Line, std::string("ok")));

    // A long line that arrives whole with its end is refused too, and the next one read.
    framer.feed("123456789\nnext\n");
    // Nine bytes followed by a line end are refused as well, and the following "next" line is
    // framed normally.
    frames = drain(framer);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, Kind::TooLong);
    EXPECT_EQ(frames[1], std::make_pair(Kind::Line, std::string("next")));
    // Exactly at the limit is fine.
    framer.feed("12345678\n");
    // Eight bytes, exactly the limit, is still a normal line: the limit is inclusive.
    frames = drain(framer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(Kind::Line, std::string("12345678")));
}

// Each text is written as a JSON string literal and parsed back, so control characters, an
// embedded NUL, quotes and backslashes must all survive the round trip unchanged, while the lone
// 0xff byte must come back as the UTF-8 replacement character.
TEST(JsonText, StringsReadBackAsWrittenAndInvalidUtf8BecomesReplacement)
{
    struct Case {
        std::string text;
        std::string expected;
    } const cases[] = {
        {"plain", "plain"},
        {"quote \" and back\\slash", "quote \" and back\\slash"},
        {"line\nbreak\ttab\r", "line\nbreak\ttab\r"},
        {std::string("nul\0bell\x07", 9), std::string("nul\0bell\x07", 9)},
        {"a b — unstaged", "a b — unstaged"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (auto const& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        // The parse uses no callback and has exceptions off, so output that is not valid JSON
        // yields a discarded value and fails the assertion without throwing.
        auto parsed = Json::parse(out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << out;
        EXPECT_EQ(parsed.get<std::string>(), c.expected) << out;
    }
    // A result written as text frames like any other answer.
    Json line = Json::parse(result_line_with_text(7, "[1,{\"a\":null}]"));
    // The result is given as already serialised JSON text and embedded as-is, so after parsing the
    // "result" member is the array itself, not a string.
    EXPECT_EQ(
        line,
        (Json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", Json::array({1, {{"a", nullptr}}})}}));
}

// A table with one method of each shape: parameters of every type, and a refusal.
MethodTable sample_table(std::vector<std::string>* calls = nullptr)
{
    MethodTable table;
    // The echo method takes one required String and two optional parameters, one Unsigned and one
    // Boolean, so the table can check every parameter type; when `calls` is given it records each
    // call, which lets tests prove that rejected requests never reach it.
    table.add("echo",
              {{"text", ParamType::String, true},
               {"count", ParamType::Unsigned, false},
               {"loud", ParamType::Boolean, false}},
              MethodEffect::ReadsOnly, [calls](MethodCall const& call) -> Result<Json> {
                  if (calls)
                      calls->push_back("echo");
                  return Json{{"text", call.params["text"]}};
              });
    // The refusal wraps an inner cause, so the tests can check that only the outermost message
    // reaches the answer.
    table.add("refuse", {}, MethodEffect::ChangesState, [](MethodCall const&) -> Result<Json> {
        return Error("there are no staged changes to commit", Error("inner cause"));
    });
    // The parameters of this method are well typed, yet the handler itself rejects any name other
    // than "a" as invalid params.
    table.add("pick", {{"name", ParamType::String, true}}, MethodEffect::ReadsOnly,
              [](MethodCall const& call) -> Result<Json> {
                  if (call.params["name"] != "a")
                      return invalid_params("unknown name");
                  return Json("picked");
              });
    // This method sends a notification through the call before it returns its result; the stream
    // test expects that notification line ahead of the answer.
    table.add("notify", {}, MethodEffect::ChangesState, [](MethodCall const& call) -> Result<Json> {
        call.notify("lifecycle.progress", Json{{"lifecycle", "1"}});
        return Json{{"status", "running"}};
    });
    return table;
}

// Runs one line through the table with a default context and copies `changed_state` out when
// asked; returns JSON null when there is no answer line, as for notifications, and otherwise
// parses the answer after checking its shape.
Json answer_of(MethodTable const& table, std::string_view line, bool* changed = nullptr)
{
    auto answer = table.handle_line(line, {});
    if (changed)
        *changed = answer.changed_state;
    if (!answer.line)
        return nullptr;
    EXPECT_TRUE(answer.line->ends_with("\n"));
    // When the first newline is the last character, the answer is exactly one line.
    EXPECT_EQ(answer.line->find('\n'), answer.line->size() - 1) << "one line per answer";
    return Json::parse(*answer.line);
}

// `id` is the id expected in the error answer: the request's own id when it could be read and is
// valid, otherwise null.
struct ErrorCase {
    std::string name;
    std::string line;
    RpcErrorCode code;
    Json id;
};

// A payload that cannot be parsed, an array, or an object as id all answer with a null id; every
// other case echoes the request's id. The 100 nested brackets count as a parse error, whereas the
// shallow "[1,2]" parses and is then refused as a request. Parameter types are strict: a numeric
// string is not an Unsigned, -1 is not an Unsigned, and 1 is not a Boolean.
TEST(MethodTable, EveryMalformedRequestGetsItsErrorObject)
{
    std::vector<ErrorCase> cases = {
        {"not json", "{\"jsonrpc\": \"2.0\", ", RpcErrorCode::ParseError, nullptr},
        {"not utf8",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"echo\",\"params\":{\"text\":\"\xff\"}}",
         RpcErrorCode::ParseError, nullptr},
        {"deeply nested", std::string(100, '[') + std::string(100, ']'), RpcErrorCode::ParseError,
         nullptr},
        {"array", "[1,2]", RpcErrorCode::InvalidRequest, nullptr},
        {"no version", R"({"id":1,"method":"echo"})", RpcErrorCode::InvalidRequest, 1},
        {"old version", R"({"jsonrpc":"1.0","id":1,"method":"echo"})", RpcErrorCode::InvalidRequest,
         1},
        {"method not text", R"({"jsonrpc":"2.0","id":"a","method":7})",
         RpcErrorCode::InvalidRequest, "a"},
        {"id an object", R"({"jsonrpc":"2.0","id":{},"method":"echo"})",
         RpcErrorCode::InvalidRequest, nullptr},
        {"params a string", R"({"jsonrpc":"2.0","id":2,"method":"echo","params":"x"})",
         RpcErrorCode::InvalidRequest, 2},
        {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"nope"})",
         RpcErrorCode::MethodNotFound, 3},
        {"params by position", R"({"jsonrpc":"2.0","id":4,"method":"echo","params":["x"]})",
         RpcErrorCode::InvalidParams, 4},
        {"missing param", R"({"jsonrpc":"2.0","id":5,"method":"echo","params":{}})",
         RpcErrorCode::InvalidParams, 5},
        {"unknown param",
         R"({"jsonrpc":"2.0","id":6,"method":"echo","params":{"text":"a","txt":"b"}})",
         RpcErrorCode::InvalidParams, 6},
        {"string for integer",
         R"({"jsonrpc":"2.0","id":7,"method":"echo","params":{"text":"a","count":"2"}})",
         RpcErrorCode::InvalidParams, 7},
        {"negative integer",
         R"({"jsonrpc":"2.0","id":8,"method":"echo","params":{"text":"a","count":-1}})",
         RpcErrorCode::InvalidParams, 8},
        {"number for boolean",
         R"({"jsonrpc":"2.0","id":9,"method":"echo","params":{"text":"a","loud":1}})",
         RpcErrorCode::InvalidParams, 9},
        {"handler says bad params",
         R"({"jsonrpc":"2.0","id":10,"method":"pick","params":{"name":"b"}})",
         RpcErrorCode::InvalidParams, 10},
        {"operation refused", R"({"jsonrpc":"2.0","id":11,"method":"refuse"})",
         RpcErrorCode::OperationFailed, 11},
    };
    std::vector<std::string> calls;
    // The method calls are recorded so the final check can show that none of these requests
    // reached echo.
    MethodTable table = sample_table(&calls);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Json answer = answer_of(table, c.line);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["jsonrpc"], "2.0");
        EXPECT_EQ(answer["id"], c.id);
        // An error answer never also carries a result.
        EXPECT_FALSE(answer.contains("result"));
        EXPECT_EQ(answer["error"]["code"], static_cast<int>(c.code));
        EXPECT_TRUE(answer["error"]["message"].is_string());
    }
    EXPECT_TRUE(calls.empty()) << "no malformed request reaches its method";
}

TEST(MethodTable, AnswersResultsRefusalsAndStaysSilentForNotifications)
{
    MethodTable table = sample_table();
    // `changed` starts out true, so the test shows that a ReadsOnly method clears it.
    bool changed = true;
    Json ok = answer_of(
        table,
        R"({"jsonrpc":"2.0","id":"x","method":"echo","params":{"text":"hé","count":3,"loud":true}})",
        &changed);
    EXPECT_EQ(ok, (Json{{"jsonrpc", "2.0"}, {"id", "x"}, {"result", {{"text", "hé"}}}}));
    EXPECT_FALSE(changed);

    // A refusal carries the operation's own outermost text, and the state may have changed.
    Json refused = answer_of(table, R"({"jsonrpc":"2.0","id":1,"method":"refuse"})", &changed);
    // Only the outer message appears; "inner cause" is not joined onto it.
    EXPECT_EQ(refused["error"]["message"], "there are no staged changes to commit");
    // A ChangesState method reports that state may have changed even when it fails.
    EXPECT_TRUE(changed);

    // Requests without an id run but get no answer, even when they fail.
    std::vector<std::string> calls;
    MethodTable counted = sample_table(&calls);
    // A request without an id still runs its method but produces no answer line.
    EXPECT_TRUE(
        answer_of(counted, R"({"jsonrpc":"2.0","method":"echo","params":{"text":"a"}})").is_null());
    // Without an id, even an unknown method gets no error answer; `calls` then shows that only the
    // echo ran.
    EXPECT_TRUE(answer_of(counted, R"({"jsonrpc":"2.0","method":"nope"})").is_null());
    EXPECT_EQ(calls, std::vector<std::string>{"echo"});

    // The oversized-line answer is an invalid request without an id.
    Json oversized = Json::parse(MethodTable::oversized_line_response(max_request_line_bytes));
    // -32600 is the JSON-RPC code for an invalid request.
    EXPECT_EQ(oversized["error"]["code"], -32600);
    EXPECT_TRUE(oversized["id"].is_null());
}

// The stream transport over two pipes, as the headless mode runs it on standard input and
// output: a request too long, one not JSON, then good ones; all answered in order.
TEST(StreamTransport, AnswersInOrderAndSurvivesOversizedAndBrokenLines)
{
    int to_server[2];
    int from_server[2];
    // The server reads from `to_server` and writes to `from_server`; the test plays the client on
    // the other ends.
    ASSERT_EQ(::pipe2(to_server, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_server, O_CLOEXEC), 0);
    git_client::FileDescriptor server_in(to_server[0]), client_out(to_server[1]);
    git_client::FileDescriptor client_in(from_server[0]), server_out(from_server[1]);

    MethodTable table = sample_table();
    int idle_runs = 0;
    StreamHooks hooks;
    // Background work is pending until the idle hook has run three times.
    hooks.idle_interval = [&]() -> std::optional<std::chrono::milliseconds> {
        // While fewer than three idle runs have happened, the hook asks to be called again after 1
        // ms; nullopt means no background work is pending.
        if (idle_runs < 3)
            return std::chrono::milliseconds(1);
        return std::nullopt;
    };
    hooks.on_idle = [&] { ++idle_runs; };
    Result<void> served;
    std::thread server([&] {
        served = serve_stream(server_in.get(), server_out.get(), table, hooks);
        // Closing the server's write end once `serve_stream` returns gives the read loop below its
        // end of file.
        server_out.reset();
    });

    // This first line is 10 bytes over the limit and must be answered with the oversized-line
    // error, after which serving continues.
    std::string input = std::string(max_request_line_bytes + 10, ' ') + "\n";
    input += "{oops\n";
    input += R"({"jsonrpc":"2.0","id":1,"method":"notify"})"
             "\n";
    // The last request has no line end: end of input finishes it.
    input += R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"text":"last"}})";
    // Writing from its own thread keeps either pipe from filling while nobody reads it; closing
    // `client_out` afterwards is the end of input the server waits for.
    std::thread writer([&] {
        EXPECT_OK(write_all(client_out.get(), input));
        client_out.reset();
    });

    std::string output;
    char buffer[4096];
    // The loop reads until end of file (0) or an error, so it finishes only after the server
    // closes its output.
    for (ssize_t got; (got = ::read(client_in.get(), buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    writer.join();
    server.join();
    EXPECT_OK(served);
    // End of input arrived early, yet the server kept running the idle hook until it reported no
    // pending work.
    EXPECT_EQ(idle_runs, 3) << "end of input waits for pending work";

    std::vector<Json> lines;
    std::string_view rest = output;
    while (!rest.empty())
        lines.push_back(Json::parse(git_client::take_line(rest)));
    // Five lines are expected: the oversized error (-32600), the parse error for "{oops" (-32700),
    // the notification sent by notify, notify's result, and echo's result.
    ASSERT_EQ(lines.size(), 5u) << output;
    EXPECT_EQ(lines[0]["error"]["code"], -32600);
    EXPECT_EQ(lines[1]["error"]["code"], -32700);
    EXPECT_EQ(lines[2]["method"], "lifecycle.progress");
    EXPECT_EQ(lines[3]["result"]["status"], "running");
    EXPECT_EQ(lines[4]["result"]["text"], "last");
}

} // namespace
} // namespace zarn_automation
