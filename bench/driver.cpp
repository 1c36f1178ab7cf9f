// velto-bench: measures velto-mcp against its floors, side by side in one run.
// Every comparison rotates its contenders run by run so machine noise falls on
// all of them alike. A second build given with --baseline runs in the same
// rotation, which gives before/after figures of a change from one run.
//
//   velto-bench --mcp PATH --node PATH --floor PATH [--baseline PATH] [--quick] [--only TEXT] [SECTION...]
//
// Sections: calls, protocol, startup, bodies (all when none is named). --only
// keeps the large-body cases whose label holds TEXT (e.g. "10 MB", "indented").

#include "process.hpp"
#include "stats.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

// The label fills the first column of the printed results, and the path becomes argv[0] of each
// process spawned for that build.
struct Build {
    std::string label;
    std::string path;
};

// Filled once by parse_arguments, which puts at least one build in it. The sections rely on that,
// since they judge every fixed target on builds[0].
struct Config {
    std::vector<Build> builds;  // the build under test first, then the baseline if any
    std::string node;
    std::string floor;
    bool quick = false;
    std::string only;  // large-body cases whose label holds this text; all when empty
    std::set<std::string> sections;
};

const std::string NO_NODE = "http://127.0.0.1:9";  // for sections that make no tool call

// Converts KiB to decimal megabytes, the unit of the printed targets: 10,000 KiB gives 10.24 MB,
// not 9.77.
double mb(double kib) { return kib * 1024.0 / 1e6; }

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// Runs every step once per round, rotating which goes first.
void rotate(int rounds, const std::vector<std::function<void()>>& steps) {
    // With three steps, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. The
    // steps run strictly one after another, so contenders are not timed against each other's load.
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < steps.size(); ++i) steps[(i + static_cast<std::size_t>(round)) % steps.size()]();
}

// ---------------------------------------------------------------------------
// The stand-in node, on a free loopback port, stopped when its stdin closes.
// ---------------------------------------------------------------------------

class Node {
public:
    Node(const Config& config, const std::vector<std::string>& options) : child_(node_argv(config, options)) {
        // Must come before read_line, which otherwise counts the bytes of a line without keeping
        // its text, and the port could not be learned.
        child_.keep_lines(true);
        child_.read_line();
        const std::string& line = child_.last_line();  // "listening on 127.0.0.1:PORT\n"
        const std::size_t space = line.rfind(' ');
        url_ = "http://" + line.substr(space + 1, line.size() - space - 2);
    }
    const std::string& url() const { return url_; }

private:
    // Static because it runs in the initializer list, before the object is complete. Port 0 lets
    // the system choose a free port, hence the line read back in the constructor.
    static std::vector<std::string> node_argv(const Config& config, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {config.node, "--port", "0", "--exit-on-stdin-eof"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // Its destructor closes the node's stdin and then waits, so the node lives exactly as long as
    // this object and the URL must not be used after it.
    Child child_;
    std::string url_;
};

// ---------------------------------------------------------------------------
// Messages and the commands the contenders run.
// ---------------------------------------------------------------------------

const std::string INITIALIZE_PARAMS =
    R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"velto-bench","version":"1"}})";

// Method and params are spliced in unescaped: params must already be valid JSON and hold no raw
// line feed, because a line feed ends the message. Without params the member is left out entirely.
std::string request(long id, const std::string& method, const std::string& params = "") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
    if (!params.empty()) line += R"(,"params":)" + params;
    return line + "}\n";
}

std::string log_call(long id, int from) {
    return request(id, "tools/call", R"({"name":"velto_log","arguments":{"from":)" + std::to_string(from) + "}}");
}

// Exactly the curl command velto-mcp runs for velto_log without credentials.
std::vector<std::string> bare_curl(const std::string& url, int from) {
    // "--config -" makes curl read its configuration from stdin until end of file, so the caller
    // has to close that pipe. "--get" moves the encoded data into the query, giving
    // /api/log?from=5, and "-w" appends a line feed and the three-digit status after the body.
    return {"curl", "-sS", "-w", "\n%{http_code}", "--config", "-", "-X", "GET",
            "--get", "--data-urlencode", "from=" + std::to_string(from), url + "/api/log"};
}

// Completes the handshake, so timing starts with a ready process.
void handshake(Child& mcp) {
    // Uses id 0, so the timed calls that follow can count from 1. The reply is read off the pipe
    // here; left there, the first timed read_line would return it instead of its own reply.
    mcp.write(request(0, "initialize", INITIALIZE_PARAMS));
    mcp.read_line();
}

// One bare curl run, as velto-mcp makes it: an empty configuration on stdin.
// Returns the bytes curl wrote and its peak RSS in KiB.
std::pair<std::size_t, long> run_bare_curl(const std::string& url) {
    Child curl(bare_curl(url, 5));
    // Without this end of file curl would keep waiting for its configuration and the read below
    // would never finish.
    curl.close_stdin();
    // Drains the output before the wait: wait_peak_rss_kib closes the read end, which would cut
    // curl off in the middle of a large body.
    const std::size_t bytes = curl.read_to_end();
    return {bytes, curl.wait_peak_rss_kib()};
}

// ---------------------------------------------------------------------------
// (a) Tool-call overhead.
// ---------------------------------------------------------------------------

void tool_call_overhead(const Config& config) {
    const int calls = config.quick ? 60 : 300;
    Node node(config, {});
    // Held by pointer because Child can be neither copied nor moved, while a growing vector has to
    // relocate its elements. These processes serve every round, so their start-up is not part of a
    // call's time.
    std::vector<std::unique_ptr<Child>> processes;
    std::vector<std::vector<double>> per_call(config.builds.size());
    std::vector<double> bare;
    std::vector<std::function<void()>> steps;
    for (std::size_t b = 0; b < config.builds.size(); ++b) {
        processes.push_back(std::make_unique<Child>(std::vector<std::string>{config.builds[b].path, node.url()}));
        handshake(*processes.back());
        // Takes b by value because the loop variable is gone when the step runs. The id lives in
        // the closure, so each process sees its own sequence 1, 2, 3 and so on across the rounds.
        steps.push_back([&, b, id = 1L]() mutable {
            const auto t0 = Clock::now();
            processes[b]->write(log_call(id++, 5));
            processes[b]->read_line();
            per_call[b].push_back(micros(t0, Clock::now()));
        });
    }
    // Times the whole life of a curl process: spawn, transfer and reaping.
    steps.push_back([&] {
        const auto t0 = Clock::now();
        run_bare_curl(node.url());
        bare.push_back(micros(t0, Clock::now()));
    });
    rotate(calls, steps);

    std::printf("\n(a) tool-call overhead: %d sequential velto_log calls each, rotating\n", calls);
    for (std::size_t b = 0; b < config.builds.size(); ++b) {
        // A ratio of medians, so a few slow outliers on either side do not move it: 10.4 ms
        // against 10.0 ms is 1.04 and meets the target, 10.6 ms is 1.06 and does not.
        const double ratio = median(per_call[b]) / median(bare);
        std::printf("    %-10s per call  median %8.3f ms   p90 %8.3f ms   ratio to bare curl %6.3f", config.builds[b].label.c_str(),
                    median(per_call[b]) / 1e3, percentile(per_call[b], 90) / 1e3, ratio);
        // For the baseline the format is a bare line feed; the verdict is still evaluated, but
        // printf ignores the surplus argument.
        std::printf(b == 0 ? "   target <= 1.05   %s\n" : "\n", verdict(ratio <= 1.05));
    }
    std::printf("    bare curl  per call  median %8.3f ms   p90 %8.3f ms\n", median(bare) / 1e3, percentile(bare, 90) / 1e3);
}

// ---------------------------------------------------------------------------
// (b) Protocol-only throughput, beside the thread floor.
// ---------------------------------------------------------------------------

struct StreamFigures {
    // Rates and memory peaks gain one entry per round, latencies one per message: 5 rounds of
    // 10,000 messages leave 50,000 latencies.
    std::vector<double> replies_per_second;
    std::vector<double> latencies_us;
    std::vector<double> peak_rss_kib;
};

// One process: `messages` requests written at once by a second thread while
// this one reads the replies; then as many again one at a time, for latency.
void measure_stream(const std::vector<std::string>& argv, const std::string& stream,
                    const std::vector<std::string>& lines, StreamFigures& figures) {
    Child child(argv);
    const auto t0 = Clock::now();
    // Writing everything before reading could deadlock: once the reply pipe is full the child
    // blocks, stops reading its input, and this side blocks too. The two threads can share the
    // Child because write touches only the stdin descriptor and read_line only the output side.
    std::thread writer([&] { child.write(stream); });
    for (std::size_t i = 0; i < lines.size(); ++i) child.read_line();
    const auto t1 = Clock::now();
    writer.join();
    // Counts reply lines without matching their ids. 10,000 replies in 500,000 us give 20,000
    // replies/s.
    figures.replies_per_second.push_back(static_cast<double>(lines.size()) / (micros(t0, t1) / 1e6));
    // With one request in flight at a time, the latency holds no time spent queued behind other
    // messages. The process is already warm from the stream.
    for (const std::string& line : lines) {
        const auto start = Clock::now();
        child.write(line);
        child.read_line();
        figures.latencies_us.push_back(micros(start, Clock::now()));
    }
    // Reads /proc, so it has to happen while the child still exists, before the destructor reaps
    // it. The peak covers both passes.
    figures.peak_rss_kib.push_back(static_cast<double>(child.own_peak_rss_kib()));
}

// Asks the first build once, outside the timing, so the floor can be told to send replies of equal
// size. The count includes the line feed, as does the size the floor takes as its argument.
std::size_t reply_size(const Config& config, const std::string& method, const std::string& params) {
    Child mcp({config.builds[0].path, NO_NODE});
    mcp.write(request(1, method, params));
    return mcp.read_line();
}

// Memory is the highest peak of all rounds rather than a median, so one bad round is enough to
// show.
void print_stream(const std::string& label, const StreamFigures& f) {
    std::printf("    %-10s %9.0f replies/s   p50 %7.1f us   p99 %7.1f us   peak RSS %5.2f MB\n", label.c_str(),
                median(f.replies_per_second), percentile(f.latencies_us, 50), percentile(f.latencies_us, 99),
                mb(maximum(f.peak_rss_kib)));
}

void protocol_method(const Config& config, const std::string& method, const std::string& params) {
    const int messages = 10000;
    const int rounds = config.quick ? 2 : 5;
    const std::size_t bytes = reply_size(config, method, params);
    std::vector<std::string> lines;
    std::string stream;
    // emplace_back returns the stored line, so the single stream and the separate lines hold the
    // same bytes in the same order, with ids from 1 to 10,000.
    for (int i = 1; i <= messages; ++i) stream += lines.emplace_back(request(i, method, params));

    // Sized before the steps are made: they write into these elements by reference, and every step
    // has run by the time rotate returns.
    std::vector<StreamFigures> builds(config.builds.size());
    StreamFigures floor;
    std::vector<std::function<void()>> steps;
    for (std::size_t b = 0; b < config.builds.size(); ++b)
        steps.push_back([&, b] { measure_stream({config.builds[b].path, NO_NODE}, stream, lines, builds[b]); });
    steps.push_back([&] { measure_stream({config.floor, std::to_string(bytes)}, stream, lines, floor); });
    rotate(rounds, steps);

    std::printf("\n    %s x %d (reply %zu bytes), %d rounds, rotating\n", method.c_str(), messages, bytes, rounds);
    for (std::size_t b = 0; b < config.builds.size(); ++b) print_stream(config.builds[b].label, builds[b]);
    print_stream("floor", floor);
    // 90,000 replies/s against a floor of 100,000 is a share of 0.9, printed as 90.0 % and met.
    const double share = median(builds[0].replies_per_second) / median(floor.replies_per_second);
    const double rss_mb = mb(maximum(builds[0].peak_rss_kib));
    std::printf("    %s / floor throughput %5.1f %%      target >= 80 %%   %s\n", config.builds[0].label.c_str(),
                100 * share, verdict(share >= 0.8));
    std::printf("    %s peak RSS           %5.2f MB     target < 10 MB   %s\n", config.builds[0].label.c_str(), rss_mb,
                verdict(rss_mb < 10));
}

void protocol_throughput(const Config& config) {
    std::printf("\n(b) protocol-only throughput: one piped stream; latency: one request at a time\n");
    protocol_method(config, "tools/list", "");
    protocol_method(config, "initialize", INITIALIZE_PARAMS);
}

// ---------------------------------------------------------------------------
// (c) Start-up: exec to the first reply.
// ---------------------------------------------------------------------------

double exec_to_first_reply(const std::vector<std::string>& argv) {
    // The clock starts before the constructor, so creating the pipes and spawning count as
    // start-up.
    const auto t0 = Clock::now();
    Child child(argv);
    child.write(request(1, "initialize", INITIALIZE_PARAMS));
    child.read_line();
    const double us = micros(t0, Clock::now());
    // Ends and reaps the process after the time is taken, so shutdown is not measured and does not
    // overlap the next contender's start.
    child.close_stdin();
    child.wait_peak_rss_kib();
    return us;
}

void start_up(const Config& config) {
    const int runs = config.quick ? 50 : 300;
    std::vector<std::vector<double>> builds(config.builds.size());
    std::vector<double> floor;
    std::vector<std::function<void()>> steps;
    for (std::size_t b = 0; b < config.builds.size(); ++b)
        steps.push_back([&, b] { builds[b].push_back(exec_to_first_reply({config.builds[b].path, NO_NODE})); });
    steps.push_back([&] { floor.push_back(exec_to_first_reply({config.floor, "64"})); });
    rotate(runs, steps);

    std::printf("\n(c) start-up: spawn to the first reply of initialize, %d runs each, rotating\n", runs);
    for (std::size_t b = 0; b < config.builds.size(); ++b) {
        const double ms = median(builds[b]) / 1e3;
        std::printf("    %-10s median %7.3f ms   p90 %7.3f ms", config.builds[b].label.c_str(), ms,
                    percentile(builds[b], 90) / 1e3);
        std::printf(b == 0 ? "   target < 5 ms   %s\n" : "\n", verdict(ms < 5));
    }
    std::printf("    floor      median %7.3f ms   p90 %7.3f ms   (a minimal program linked the same way, one reply)\n",
                median(floor) / 1e3, percentile(floor, 90) / 1e3);
}

// ---------------------------------------------------------------------------
// (d) Large bodies.
// ---------------------------------------------------------------------------

// What a large-body case must meet; a zero leaves that figure without target.
struct BodyTargets {
    double time_ratio = 0;    // median time at most this many times bare curl's
    double rss_mb = 0;        // peak RSS at most this
    double rss_per_body = 0;  // peak RSS at most this many bodies ...
    double rss_extra_mb = 0;  // ... plus this
};

struct BodyCase {
    std::string label;
    std::vector<std::string> node_options;
    int rounds;
    BodyTargets targets;
};

struct BodyFigures {
    std::vector<double> ms;
    std::vector<double> peak_rss_kib;
};

// One call through a fresh velto-mcp, timed from the request to the whole reply.
void body_through_mcp(const std::string& path, const Node& node, BodyFigures& f) {
    // A new process for each call, because a peak never falls again: a reused one would carry the
    // peak of earlier rounds into later ones.
    Child mcp({path, node.url()});
    handshake(mcp);
    // Starts after the handshake, so this build's own start-up is left out of the time compared
    // with curl's.
    const auto t0 = Clock::now();
    mcp.write(log_call(1, 5));
    mcp.read_line();
    f.ms.push_back(micros(t0, Clock::now()) / 1e3);
    // Counts velto-mcp alone, without the curl process it runs, and has to be read before mcp goes
    // out of scope.
    f.peak_rss_kib.push_back(static_cast<double>(mcp.own_peak_rss_kib()));
}

void print_targets(const BodyTargets& t, double ratio, double rss_mb, std::size_t body_bytes) {
    std::vector<std::string> verdicts;
    char text[160];
    if (t.time_ratio > 0) {
        std::snprintf(text, sizeof text, "time <= %.1f x curl %s", t.time_ratio, verdict(ratio <= t.time_ratio));
        verdicts.push_back(text);
    }
    if (t.rss_mb > 0) {
        std::snprintf(text, sizeof text, "RSS <= %.1f MB %s", t.rss_mb, verdict(rss_mb <= t.rss_mb));
        verdicts.push_back(text);
    }
    if (t.rss_per_body > 0) {
        // For a 10 MB body with factor 2.5 and 16 MB extra the limit is 2.5 * 10 + 16 = 41 MB.
        const double limit = t.rss_per_body * static_cast<double>(body_bytes) / 1e6 + t.rss_extra_mb;
        std::snprintf(text, sizeof text, "RSS <= %.1f x body + %.0f MB (%.1f MB) %s", t.rss_per_body, t.rss_extra_mb,
                      limit, verdict(rss_mb <= limit));
        verdicts.push_back(text);
    }
    for (const std::string& v : verdicts) std::printf("               target: %s\n", v.c_str());
}

void body_case(const Config& config, const BodyCase& c) {
    // An empty filter is found at position 0 of any label, so every case runs. The test comes
    // before the node starts, so a skipped case costs nothing.
    if (c.label.find(config.only) == std::string::npos) return;
    Node node(config, c.node_options);
    std::vector<BodyFigures> builds(config.builds.size());
    BodyFigures curl;
    // Set by the curl step from what was really transferred, not from the requested size, so it is
    // valid only after rotate has run.
    std::size_t body_bytes = 0;
    std::vector<std::function<void()>> steps;
    for (std::size_t b = 0; b < config.builds.size(); ++b)
        steps.push_back([&, b] { body_through_mcp(config.builds[b].path, node, builds[b]); });
    steps.push_back([&] {
        const auto t0 = Clock::now();
        const auto [bytes, rss] = run_bare_curl(node.url());
        curl.ms.push_back(micros(t0, Clock::now()) / 1e3);
        curl.peak_rss_kib.push_back(static_cast<double>(rss));
        body_bytes = bytes - 4;  // less "\n200"
    });
    // Quick mode caps the rounds at 3, so 9 become 3 and the 100 MB cases keep their 3.
    rotate(config.quick ? std::min(c.rounds, 3) : c.rounds, steps);

    std::printf("\n    %s: body %zu bytes, %zu rounds\n", c.label.c_str(), body_bytes, curl.ms.size());
    for (std::size_t b = 0; b < config.builds.size(); ++b) {
        const BodyFigures& f = builds[b];
        const double ratio = median(f.ms) / median(curl.ms);
        const double rss_mb = mb(maximum(f.peak_rss_kib));
        std::printf("    %-10s median %8.1f ms  (%5.2f x curl)   peak RSS %7.1f MB = %5.2f x body\n",
                    config.builds[b].label.c_str(), median(f.ms), ratio, rss_mb, rss_mb * 1e6 / static_cast<double>(body_bytes));
        if (b == 0) print_targets(c.targets, ratio, rss_mb, body_bytes);
    }
    std::printf("    bare curl  median %8.1f ms                    peak RSS %7.1f MB\n", median(curl.ms),
                mb(maximum(curl.peak_rss_kib)));
    // Without a baseline there is no builds[1] to compare with.
    if (config.builds.size() < 2) return;
    // Times compare by median and memory by highest peak, as in the lines printed above; a tie
    // counts as met.
    const bool faster = median(builds[0].ms) <= median(builds[1].ms);
    const bool leaner = maximum(builds[0].peak_rss_kib) <= maximum(builds[1].peak_rss_kib);
    std::printf("               target: no worse than the baseline: time %s, RSS %s\n", verdict(faster), verdict(leaner));
}

void large_bodies(const Config& config) {
    std::printf("\n(d) large bodies: one velto_log call per velto-mcp process (after initialize) vs bare curl\n");
    struct Size {
        const char* label;
        std::size_t bytes;
        int rounds;
        BodyTargets targets;
    };
    // Targets not named here stay zero, and print_targets skips those. All four layouts of a size
    // share its targets.
    const Size sizes[] = {
        {"1 MB", 1'000'000, 9, {.time_ratio = 1.3, .rss_mb = 6.5}},
        {"10 MB", 10'000'000, 9, {.time_ratio = 2.0, .rss_per_body = 2.5, .rss_extra_mb = 16}},
        {"100 MB", 100'000'000, 3, {}},
    };
    for (const Size& size : sizes)
        for (const char* layout : {"wire", "unsorted", "spaced", "indented"})
            body_case(config, {std::string("JSON log page ") + size.label + ", " + layout,
                               {"--log-body-bytes", std::to_string(size.bytes), "--log-body-layout", layout},
                               size.rounds,
                               size.targets});
    body_case(config, {"plain text 10 MB", {"--plain-body-bytes", "10000000"}, 9, {}});
}

// ---------------------------------------------------------------------------

Config parse_arguments(int argc, char** argv) {
    Config config;
    std::string mcp;
    std::string baseline;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves the loop's own index onto the value, so the value is not parsed as an argument
        // next. It is taken as it stands, even if it begins with dashes.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--mcp") mcp = value();
        else if (arg == "--baseline") baseline = value();
        else if (arg == "--node") config.node = value();
        else if (arg == "--floor") config.floor = value();
        else if (arg == "--quick") config.quick = true;
        else if (arg == "--only") config.only = value();
        else config.sections.insert(arg);
    }
    if (mcp.empty() || config.node.empty() || config.floor.empty())
        throw std::runtime_error(
            "usage: velto-bench --mcp PATH --node PATH --floor PATH [--baseline PATH] [--quick] [--only TEXT] [SECTION...]");
    // The order matters: index 0 is judged against the targets and index 1 is read as the
    // baseline.
    config.builds.push_back({"velto-mcp", mcp});
    if (!baseline.empty()) config.builds.push_back({"baseline", baseline});
    return config;
}

bool wanted(const Config& config, const std::string& section) {
    return config.sections.empty() || config.sections.contains(section);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    ::signal(SIGPIPE, SIG_IGN);  // a child that dies shows as a failed write, not a silent exit
    // An exception from any section unwinds through the Child destructors, which close the pipes
    // and reap the processes still running, before the message is printed.
    try {
        const Config config = parse_arguments(argc, argv);
        if (wanted(config, "calls")) tool_call_overhead(config);
        if (wanted(config, "protocol")) protocol_throughput(config);
        if (wanted(config, "startup")) start_up(config);
        if (wanted(config, "bodies")) large_bodies(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velto-bench: %s\n", e.what());
        return 1;
    }
    // A target that is NOT MET shows only in the output; the exit status stays 0.
    return 0;
}
