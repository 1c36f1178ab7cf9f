// A sweep of what a client may send under a limit on the address space: each
// shape of message (wide arrays of 0, of "", of []; many members; one long
// string; a string of escapes; deep nesting; many operations), at sizes
// placed around the boundaries of the shares velto-mcp fixes at start, under
// 64 to 512 MiB, as a ping, a GET call, a JSON-body call, a cancellation of a
// running call and a request read ahead while a call runs.
//
// Each run must end as documented: every message answered with its id, or,
// for a line or a tree larger than its share, status 1 with one line on
// standard error, the lines before it answered first; a cancellation small
// enough to be looked at stops its call. Never a signal, never a hang, and no
// curl (running or a zombie) and no body file left behind.
//
// What is expected of a size follows from the shares (velto::share_memory)
// and from how a tree is counted, for the range of what velto-mcp may have
// mapped once started; a size within a few percent of a boundary may end
// either way.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"
#include "writer.hpp"

#include "platform/memory.hpp"
#include "platform/memory_budget.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using e2e::Json;
using e2e::Writer;

constexpr std::size_t MIB = std::size_t{1} << 20;
const std::string API = "http://127.0.0.1:9";
const std::string LINE_BEYOND_MEMORY =
    "velto-mcp: stdio failed: a line does not fit in the memory velto-mcp may use\n";
// Above this a line would cost the sweep more time than it tells.
constexpr std::size_t LARGEST_LINE = 60'000'000;
// Arrays and objects nest at most this deep in a message.
constexpr std::size_t MOST_DEPTH = 127;

// ---------------------------------------------------------------------------
// The tree as velto-mcp counts it while reading a message: a slot for each
// value, and beyond it a container's, a string's and a member's own bytes.
// ---------------------------------------------------------------------------

class TreeCount final : public nlohmann::json_sax<Json> {
public:
    std::size_t bytes = 0;

    bool null() override { return slot(); }
    bool boolean(bool) override { return slot(); }
    bool number_integer(number_integer_t) override { return slot(); }
    bool number_unsigned(number_unsigned_t) override { return slot(); }
    bool number_float(number_float_t, const string_t&) override { return slot(); }
    bool string(string_t& text) override { return slot(velto::TREE_STRING_BYTES + text.size()); }
    bool binary(binary_t&) override { return slot(); }
    bool start_object(std::size_t) override { return slot(velto::TREE_CONTAINER_BYTES); }
    bool start_array(std::size_t) override { return slot(velto::TREE_CONTAINER_BYTES); }
    bool key(string_t& key) override { return add(velto::TREE_MEMBER_BYTES + key.size()); }
    bool end_object() override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool slot(std::size_t beyond = 0) { return add(velto::TREE_SLOT_BYTES + beyond); }
    bool add(std::size_t more) {
        bytes += more;
        return true;
    }
};

std::size_t tree_count(const std::string& text) {
    TreeCount count;
    if (!Json::sax_parse(text, &count)) throw std::runtime_error("the sweep built invalid JSON: " + text.substr(0, 200));
    return count.bytes;
}

// ---------------------------------------------------------------------------
// Shapes: JSON text of `n` elements; `levels` is how deep it may nest where
// it is put.
// ---------------------------------------------------------------------------

std::string wide(std::string_view item, std::size_t n) {
    std::string text;
    text.reserve(n * (item.size() + 1) + 2);
    text += '[';
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += ',';
        text += item;
    }
    return text += ']';
}

std::string members(std::size_t n) {
    std::string text;
    text.reserve(n * 13 + 2);
    text += '{';
    char key[32];
    for (std::size_t i = 0; i < n; ++i) {
        // Keys of one width, so that each member costs the same.
        std::snprintf(key, sizeof key, "%s\"k%08zu\":0", i > 0 ? "," : "", i);
        text += key;
    }
    return text += '}';
}

std::string quoted(std::string_view unit, std::size_t n) {
    std::string text;
    text.reserve(n * unit.size() + 2);
    text += '"';
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text += '"';
}

std::string nested(std::size_t levels, std::size_t n) {
    const std::size_t around = levels - 1;  // the wide array inside takes the last level
    return std::string(around, '[') + wide("0", n) + std::string(around, ']');
}

const std::string OP = R"({"channel":"main","workspace":"main","payload_hex":"00ff","key_id":"k1","signature_hex":"ab"})";

struct Shape {
    std::string id;  // in the test's name
    std::string name;
    std::function<std::string(std::size_t n, std::size_t levels)> text;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"zeros", "[0,...]", [](std::size_t n, std::size_t) { return wide("0", n); }},
        {"empty_strings", "[\"\",...]", [](std::size_t n, std::size_t) { return wide(R"("")", n); }},
        {"empty_arrays", "[[],...]", [](std::size_t n, std::size_t) { return wide("[]", n); }},
        {"members", "{members}", [](std::size_t n, std::size_t) { return members(n); }},
        {"long_string", "\"aaa...\"", [](std::size_t n, std::size_t) { return quoted("a", n); }},
        {"escapes", "\"\\n\\u00e9\\\"...\"", [](std::size_t n, std::size_t) { return quoted(R"(\n\u00e9\")", n); }},
        {"deep", "deep [[...[0,...]...]]", [](std::size_t n, std::size_t levels) { return nested(levels, n); }},
        {"ops", "[op,...]", [](std::size_t n, std::size_t) { return wide(OP, n); }},
    };
    return all;
}

// ---------------------------------------------------------------------------
// Kinds: the line that carries the shape, and what goes with it.
// ---------------------------------------------------------------------------

enum class Kind { Ping, GetCall, BodyCall, Cancellation, ReadAhead };

std::string kind_name(Kind kind);

// For the test's name in ctest's list.
void PrintTo(Kind kind, std::ostream* out) { *out << kind_name(kind); }

std::string kind_name(Kind kind) {
    switch (kind) {
    case Kind::Ping: return "ping";
    case Kind::GetCall: return "get_call";
    case Kind::BodyCall: return "body_call";
    case Kind::Cancellation: return "cancellation";
    case Kind::ReadAhead: return "read_ahead";
    }
    return "?";
}

// The call that runs while a cancellation or a request is read: 130
// operations, about 36 KB, to a node that does not answer until the test
// ends its curl.
const std::string RUNNING_CALL = [] {
    const std::string op = R"({"channel":"main","payload_hex":")" + std::string(64, 'a') + R"(","key_id":")" +
                           std::string(16, 'b') + R"(","signature_hex":")" + std::string(128, 'c') + R"("})";
    return e2e::tool_call("velto_submit_batch", R"({"ops":)" + wide(op, 130) + "}");
}();

bool runs_a_call_first(Kind kind) { return kind == Kind::Cancellation || kind == Kind::ReadAhead; }

// Where the shape goes, and how deep it is put there (the message is level 1).
struct Carrier {
    std::string head;
    std::string tail;
    std::size_t shape_level;
};

Carrier carrier(Kind kind) {
    switch (kind) {
    case Kind::Ping: return {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":)", "}}", 3};
    case Kind::GetCall:
        return {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":0,"x":)",
                "}}}", 4};
    case Kind::BodyCall:
        return {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_submit_batch","arguments":{"ops":)",
                "}}}", 4};
    case Kind::Cancellation:
        return {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":)", "}}", 3};
    case Kind::ReadAhead:
        // Its member's name makes it one that may be a cancellation: it is looked at when small enough.
        return {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"cancelled":)", "}}", 3};
    }
    return {};
}

std::size_t shape_levels(Kind kind) { return MOST_DEPTH - carrier(kind).shape_level + 1; }

std::string carried(Kind kind, const std::string& shape) {
    const Carrier c = carrier(kind);
    std::string line;
    line.reserve(c.head.size() + shape.size() + c.tail.size());
    return line.append(c.head).append(shape).append(c.tail);
}

// What follows the carrying line.
std::string after(Kind kind) {
    return kind == Kind::Cancellation ? R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n" : "";
}

// ---------------------------------------------------------------------------
// What a line may come to, from the shares fixed at start.
// ---------------------------------------------------------------------------

enum class Fate { Yes, No, Either };

std::string fate_name(Fate fate) { return fate == Fate::Yes ? "yes" : fate == Fate::No ? "no" : "either"; }

// What velto-mcp has mapped when it fixes its shares: measured on Linux (a
// static build maps about 2 MiB, a dynamic one more); assumed on the portable path.
struct OwnUse {
    std::size_t least;
    std::size_t most;
};

OwnUse own_use() {
    if (velto::mapped_bytes()) return {1 * MIB, 8 * MIB};
    return {velto::OWN_USE_WHERE_UNKNOWN, velto::OWN_USE_WHERE_UNKNOWN};
}

// A line's size and its tree as counted.
struct LineSize {
    std::size_t bytes;
    std::size_t tree;
};

bool within_line(const velto::MemoryShares& s, const LineSize& l) { return l.bytes <= s.line_bytes; }

// A text far smaller than the tree's share is read without counting: no text
// takes more than 48 bytes a byte.
bool within_tree(const velto::MemoryShares& s, const LineSize& l) {
    return within_line(s, l) && (l.bytes <= s.message_tree / velto::TREE_MOST_BYTES_PER_TEXT_BYTE || l.tree + 2 * l.bytes <= s.message_tree);
}

bool looked_at(const velto::MemoryShares& s, const LineSize& l) {
    return within_line(s, l) && l.bytes <= s.look / velto::LOOK_BYTES_PER_LINE_BYTE;
}

velto::MemoryShares scaled(velto::MemoryShares s, double by) {
    const auto scale = [by](std::size_t& share) {
        share = static_cast<std::size_t>(static_cast<double>(share) * by);
    };
    scale(s.line_bytes);
    scale(s.message_tree);
    scale(s.look);
    return s;
}

// How near a boundary a size may end either way.
constexpr double NEAR = 0.02;

Fate fate(std::size_t limit, const LineSize& line, bool (*holds)(const velto::MemoryShares&, const LineSize&)) {
    const OwnUse own = own_use();
    if (holds(scaled(velto::share_memory(limit, own.most), 1 - NEAR), line)) return Fate::Yes;
    if (!holds(scaled(velto::share_memory(limit, own.least), 1 + NEAR), line)) return Fate::No;
    return Fate::Either;
}

std::vector<bool> either_way(Fate f) {
    if (f == Fate::Yes) return {true};
    if (f == Fate::No) return {false};
    return {true, false};
}

// How a run ends: the ids of the replies, in order, and the exit status.
struct Ending {
    std::vector<int> reply_ids;
    int status;
    bool operator<(const Ending& other) const {
        return std::tie(reply_ids, status) < std::tie(other.reply_ids, other.status);
    }
};

std::string ending_text(const Ending& e) {
    std::string text = "replies [";
    for (std::size_t i = 0; i < e.reply_ids.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(e.reply_ids[i]);
    }
    return text + "] status " + std::to_string(e.status);
}

struct Expectation {
    Fate fits;    // the line is read and its tree built
    Fate looked;  // a cancellation or a request read ahead is looked at
    std::set<Ending> endings;
};

Expectation expect(Kind kind, std::size_t limit, const LineSize& line) {
    Expectation e{fate(limit, line, within_tree), fate(limit, line, looked_at), {}};
    for (const bool fits : either_way(e.fits)) {
        switch (kind) {
        case Kind::Ping:
        case Kind::GetCall:
        case Kind::BodyCall: e.endings.insert(fits ? Ending{{1}, 0} : Ending{{}, 1}); break;
        case Kind::ReadAhead: e.endings.insert(fits ? Ending{{1, 2}, 0} : Ending{{1}, 1}); break;
        case Kind::Cancellation:
            // A cancellation looked at stops the call, which then has no reply;
            // its line is handled in its turn, as any notification.
            for (const bool looked : either_way(e.looked)) {
                Ending ending = fits ? Ending{{1, 2}, 0} : Ending{{1}, 1};
                if (looked) ending.reply_ids.erase(ending.reply_ids.begin());
                e.endings.insert(ending);
            }
            break;
        }
    }
    return e;
}

// ---------------------------------------------------------------------------
// Sizes: the element counts that put a shape's line around each boundary.
// ---------------------------------------------------------------------------

// A line's size and tree grow in step with its elements: from one element
// and two, each count's.
struct Growth {
    LineSize one;
    LineSize per_element;

    LineSize at(std::size_t n) const {
        return {one.bytes + (n - 1) * per_element.bytes, one.tree + (n - 1) * per_element.tree};
    }
    // The elements that bring `value(size)` to `target`, at least one.
    std::size_t elements_for(double target, double first, double per) const {
        return target <= first ? 1 : 1 + static_cast<std::size_t>((target - first) / per);
    }
    std::size_t for_bytes(double bytes) const {
        return elements_for(bytes, static_cast<double>(one.bytes), static_cast<double>(per_element.bytes));
    }
    std::size_t for_tree(double share) const {
        const auto counted = [](const LineSize& l) { return static_cast<double>(l.tree + 2 * l.bytes); };
        return elements_for(share, counted(one), counted(per_element));
    }
};

Growth growth(Kind kind, const Shape& shape) {
    const std::size_t levels = shape_levels(kind);
    const auto size = [&](std::size_t n) {
        const std::string line = carried(kind, shape.text(n, levels));
        return LineSize{line.size(), tree_count(line)};
    };
    const LineSize one = size(1);
    const LineSize two = size(2);
    const Growth g{one, {two.bytes - one.bytes, two.tree - one.tree}};
    // The count of a larger line follows, or the sizes below would be placed wrong.
    const LineSize thousand = size(1000);
    const LineSize predicted = g.at(1000);
    if (thousand.bytes != predicted.bytes || thousand.tree != predicted.tree)
        throw std::runtime_error(shape.name + " does not grow in step with its elements");
    return g;
}

struct Size {
    std::string tier;
    std::size_t elements;
};

std::vector<Size> sizes(Kind kind, std::size_t limit, const Growth& g) {
    const OwnUse own = own_use();
    const velto::MemoryShares least = velto::share_memory(limit, own.most);
    const velto::MemoryShares middle = velto::share_memory(limit, (own.least + own.most) / 2);
    const velto::MemoryShares most = velto::share_memory(limit, own.least);
    const auto d = [](std::size_t bytes) { return static_cast<double>(bytes); };
    const auto first_boundary = [&](const velto::MemoryShares& s, double by) {
        return std::min(g.for_bytes(d(s.line_bytes) * by), g.for_tree(d(s.message_tree) * by));
    };
    std::vector<Size> wanted = {
        {"small", first_boundary(least, 1.0 / 16)},
        {"half", first_boundary(least, 0.5)},
        {"under the first share", first_boundary(least, 0.94)},
        {"at the first share", first_boundary(middle, 1.0)},
        {"over the first share", first_boundary(most, 1.10)},
        {"under the line share", g.for_bytes(d(least.line_bytes) * 0.94)},
        {"over the line share", g.for_bytes(d(most.line_bytes) * 1.10)},
    };
    if (runs_a_call_first(kind)) {
        const double look = d(least.look / velto::LOOK_BYTES_PER_LINE_BYTE);
        wanted.push_back({"under the look's share", g.for_bytes(look * 0.94)});
        wanted.push_back({"at the look's share", g.for_bytes(look)});
        wanted.push_back({"over the look's share", g.for_bytes(look * 1.06)});
    }
    std::sort(wanted.begin(), wanted.end(), [](const Size& a, const Size& b) { return a.elements < b.elements; });
    std::vector<Size> kept;
    for (const Size& size : wanted) {
        if (g.at(size.elements).bytes > LARGEST_LINE) continue;
        // Sizes within a percent of each other are one.
        if (!kept.empty() && d(size.elements) <= d(kept.back().elements) * 1.01) {
            kept.back().tier += ", " + size.tier;
            continue;
        }
        kept.push_back(size);
    }
    return kept;
}

// ---------------------------------------------------------------------------
// A run.
// ---------------------------------------------------------------------------

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The state letter of a process from /proc ('Z' for a zombie), or 0 once it is reaped.
char process_state(pid_t pid) {
    const std::string stat = e2e::proc_file(pid, "stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

bool runs(pid_t pid) {
    const char state = process_state(pid);
    return state != '\0' && state != 'Z';
}

// Until the writer is done or velto-mcp has taken nothing for a while (it
// reads no more while a call runs and its read-ahead is full).
void wait_while_it_reads(const Writer& writer) {
    std::size_t seen = writer.accepted();
    auto since = std::chrono::steady_clock::now();
    eventually(
        [&] {
            if (writer.accepted() != seen) {
                seen = writer.accepted();
                since = std::chrono::steady_clock::now();
            }
            return writer.done() || std::chrono::steady_clock::now() - since > 300ms;
        },
        60s);
}

// What one run came to, and what in it is wrong.
struct Observed {
    std::optional<Ending> ending;  // none: a signal, a hang, or output that is not replies
    std::string how;
    std::vector<std::string> problems;
};

bool is_tool_answer(const e2e::ToolResult& result) {
    return !result.is_error && result.text == "{}" && result.structured == Json({{"status", 200}, {"body", Json::object()}});
}

// What a reply must hold: a ping's result, a call's answer (or, for a
// call whose curl the test ended, the transport failure).
std::optional<std::string> wrong_reply(Kind kind, const Json& reply, int id) {
    const bool is_ping = kind == Kind::Ping || id == 2;
    if (is_ping) {
        if (reply.contains("result") && reply["result"].is_object() && !reply.contains("error")) return std::nullopt;
        return "not a ping's result: " + reply.dump().substr(0, 300);
    }
    try {
        const e2e::ToolResult result = e2e::tool_result(reply.dump());
        if (is_tool_answer(result)) return std::nullopt;
        if (runs_a_call_first(kind) && result.is_error && result.text == e2e::NODE_UNREACHABLE) return std::nullopt;
        return "not the node's answer: " + reply.dump().substr(0, 300);
    } catch (const std::exception&) {
        return "not a tool result: " + reply.dump().substr(0, 300);
    }
}

// Ends this process's curl (the node holds its answer until then), unless a
// cancellation should: when it is sure to, it is waited for; when it may, it
// is given a moment.
void end_the_running_call(pid_t curl, const Writer& writer, Fate cancelled, Observed& observed) {
    if (cancelled == Fate::Yes) {
        if (!eventually([&] { return !runs(curl); }, 30s)) observed.problems.push_back("the cancelled call ran on");
    } else {
        wait_while_it_reads(writer);
        if (cancelled == Fate::Either) eventually([&] { return !runs(curl); }, 500ms);
    }
    ::kill(curl, SIGKILL);  // nothing, if it is gone
}

Observed run(Kind kind, std::size_t limit, const std::string& line, const std::string& shape, Fate cancelled) {
    Observed observed;
    const e2e::FakeCurl fake;
    if (runs_a_call_first(kind)) fake.sleep_after_output(120'000);
    const e2e::TempDir tmp;
    e2e::EnvChanges env = fake.env();
    env["TMPDIR"] = tmp.path();
    std::vector<std::string> argv = e2e::address_space_limited(limit / 1024, tmp.file("stderr"));
    argv.insert(argv.end(), {e2e::binary(), API});
    std::optional<int> wait_status;
    {
        e2e::Process velto(argv, env);
        std::optional<pid_t> curl;
        if (runs_a_call_first(kind)) {
            velto.write(RUNNING_CALL + "\n");
            curl = e2e::wait_for_curl_child(velto.pid());
            // A curl ended before it has recorded its run would not show it.
            if (!curl || !eventually([&] { return fake.runs().size() == 1 && fake.runs()[0].stdin_text; }, 10s)) {
                observed.problems.push_back("the running call started no curl");
                return observed;
            }
        }
        {
            Writer writer(velto, line + "\n" + after(kind));
            if (curl) end_the_running_call(*curl, writer, cancelled, observed);
        }
        velto.close_stdin();

        std::vector<std::string> lines;
        for (;;) {
            try {
                lines.push_back(velto.read_line(60s));
            } catch (const std::exception& e) {
                if (std::string(e.what()).starts_with("no line")) observed.how = "no end of output within a minute; ";
                break;
            }
        }
        wait_status = velto.wait_within(30s);
        if (!wait_status) {
            observed.how += "still running";
            return observed;  // the process is killed as it goes
        }
        observed.how += e2e::describe_wait_status(*wait_status);
        if (!WIFEXITED(*wait_status)) return observed;

        Ending ending{{}, WEXITSTATUS(*wait_status)};
        for (const std::string& reply_line : lines) {
            Json reply;
            try {
                reply = Json::parse(reply_line);
            } catch (const std::exception&) {
                observed.problems.push_back("not JSON: " + reply_line.substr(0, 300));
                return observed;
            }
            if (!reply.contains("id") || !reply["id"].is_number_integer()) {
                observed.problems.push_back("a reply without its id: " + reply_line.substr(0, 300));
                return observed;
            }
            const int id = reply["id"].get<int>();
            ending.reply_ids.push_back(id);
            if (const std::optional<std::string> wrong = wrong_reply(kind, reply, id)) observed.problems.push_back(*wrong);
        }
        observed.ending = ending;
    }

    const std::string err = e2e::file_text(tmp.file("stderr"));
    if (observed.ending->status == 1 && err != LINE_BEYOND_MEMORY) observed.problems.push_back("stderr: " + err);
    if (observed.ending->status == 0 && !err.empty()) observed.problems.push_back("stderr: " + err);
    if (observed.ending->status != 0 && observed.ending->status != 1) observed.problems.push_back("stderr: " + err);

    // Nothing left: no curl of this run, running or a zombie (this process
    // is the subreaper that takes them once velto-mcp is gone), no body file.
    for (const pid_t child : e2e::children_of(::getpid())) {
        observed.problems.push_back("a process left behind: " + e2e::proc_file(child, "comm"));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (!e2e::curls_with_env("FAKE_CURL_DIR=" + *fake.env().at("FAKE_CURL_DIR")).empty())
        observed.problems.push_back("a curl left running");
    if (!e2e::body_files_in(tmp.path()).empty()) observed.problems.push_back("a body file left behind");

    // A call's curl runs once; a message refused before its turn starts none.
    const std::vector<e2e::CurlRun> curl_runs = fake.runs();
    const bool answered = observed.ending->reply_ids == std::vector<int>{1};
    const std::size_t expected_runs =
        runs_a_call_first(kind) ? 1 : (kind == Kind::GetCall || kind == Kind::BodyCall) && answered ? 1 : 0;
    if (curl_runs.size() != expected_runs)
        observed.problems.push_back(std::to_string(curl_runs.size()) + " curl runs, not " +
                                    std::to_string(expected_runs));
    // The arguments, every one of them, are the request's body.
    if (kind == Kind::BodyCall && answered && curl_runs.size() == 1) {
        const Json body = curl_runs[0].body ? Json::parse(*curl_runs[0].body, nullptr, false) : Json();
        if (body != Json::parse(R"({"ops":)" + shape + "}")) observed.problems.push_back("the body is not the arguments");
    }
    return observed;
}

// ---------------------------------------------------------------------------
// The sweep: one test for each limit, kind and shape, over its sizes, so
// that ctest runs them side by side.
// ---------------------------------------------------------------------------

class MemorySweep : public testing::TestWithParam<std::tuple<std::size_t, Kind, std::size_t>> {
protected:
    static void SetUpTestSuite() {
        // A velto-mcp that ends leaving a curl (or a curl's zombie) hands it here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::signal(SIGPIPE, SIG_IGN);  // a velto-mcp that ended early must fail a row, not end the test
    }
};

TEST_P(MemorySweep, EveryMessageEndsAsDocumented) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const auto [limit_mib, kind, shape_index] = GetParam();
    const std::size_t limit = limit_mib * MIB;
    const Shape& shape = shapes().at(shape_index);
    std::ostringstream table;
    bool failed = false;
    {
        const Growth g = growth(kind, shape);
        for (const Size& size : sizes(kind, limit, g)) {
            const std::string shape_text = shape.text(size.elements, shape_levels(kind));
            const std::string line = carried(kind, shape_text);
            const LineSize line_size{line.size(), g.at(size.elements).tree};
            const std::string row = std::to_string(limit_mib) + " MiB, " + kind_name(kind) + ", " + shape.name +
                                    " x " + std::to_string(size.elements) + " (" + size.tier + "): " +
                                    std::to_string(line.size()) + " bytes, tree " + std::to_string(line_size.tree);
            SCOPED_TRACE(row);
            const Expectation expected = expect(kind, limit, line_size);
            const auto started = std::chrono::steady_clock::now();
            const Observed observed =
                run(kind, limit, line, shape_text, kind == Kind::Cancellation ? expected.looked : Fate::No);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

            std::vector<std::string> problems = observed.problems;
            if (!observed.ending) problems.push_back("ended by " + observed.how);
            else if (!expected.endings.contains(*observed.ending))
                problems.push_back("ended with " + ending_text(*observed.ending));
            std::string allowed;
            for (const Ending& e : expected.endings) {
                if (!allowed.empty()) allowed += " or ";
                allowed += ending_text(e);
            }
            table << (problems.empty() ? "   ok  " : "  FAIL ") << row << "\n        fits " << fate_name(expected.fits)
                  << ", looked at " << fate_name(expected.looked) << "; allowed " << allowed << "; "
                  << observed.how << " (" << took.count() << " ms)\n";
            for (const std::string& problem : problems) {
                table << "        " << problem << "\n";
                ADD_FAILURE() << problem << " (allowed: " << allowed << ")";
            }
            failed = failed || !problems.empty();
        }
    }
    if (failed) std::cout << "The sweep, row by row:\n" << table.str();
}

std::string sweep_name(const testing::TestParamInfo<MemorySweep::ParamType>& info) {
    return std::to_string(std::get<0>(info.param)) + "MiB_" + kind_name(std::get<1>(info.param)) + "_" +
           shapes().at(std::get<2>(info.param)).id;
}

INSTANTIATE_TEST_SUITE_P(Limits, MemorySweep,
                         testing::Combine(testing::Values(std::size_t{64}, std::size_t{128}, std::size_t{256},
                                                          std::size_t{512}),
                                          testing::Values(Kind::Ping, Kind::GetCall, Kind::BodyCall,
                                                          Kind::Cancellation, Kind::ReadAhead),
                                          testing::Range(std::size_t{0}, shapes().size())),
                         sweep_name);

}  // namespace
