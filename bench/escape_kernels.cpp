// Throughput of escaping a text for a JSON string with each escape kernel
// compiled in, and of the byte scans against the scans one byte at a time,
// over 50 MB of text with many escapes and with few. In-process, no node.
//   velto-bench-escape [megabytes] [rounds]

#include "platform/escape_kernels.hpp"
#include "platform/simd.hpp"
#include "reply/chunked_output.hpp"
#include "reply/escaped_text.hpp"
#include "stats.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Text {
    const char* label;
    std::string bytes;
};

std::string repeated(std::string_view pattern, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + pattern.size());
    while (text.size() < bytes) text += pattern;
    return text;
}

// One escape in about seven bytes (quotes, backslashes, line feeds, tabs), and one in about eighty.
std::vector<Text> texts(std::size_t bytes) {
    return {
        {"many escapes", repeated("say \"hi\"\n\tC:\\dir\\file \"x\"\n", bytes)},
        {"few escapes", repeated("The node answered with a page of its log, as plain text for once.\n", bytes)},
    };
}

// The median time of `run` in milliseconds, over `rounds` runs.
double median_ms(int rounds, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::median(times);
}

void report(const char* what, std::string_view name, const Text& text, double ms) {
    const double megabytes = static_cast<double>(text.bytes.size()) / 1e6;
    std::printf("%-8s %-8s %-13s %8.2f ms  %8.0f MB/s\n", what, std::string(name).c_str(), text.label, ms,
                megabytes / (ms / 1e3));
}

// Counts the escaped bytes with a scan, so that no run can be left out.
template <class Find>
std::size_t count_escaped(const std::string& text, Find find) {
    std::size_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char* p = find(text.data(), end); p != end; p = find(p + 1, end)) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::size_t written = 0;
    const velto::ReplySink sink = [&written](std::string_view piece) {
        written += piece.size();
        return 0;
    };
    velto::ChunkedOutput out(velto::ChunkedOutput::MIN_CAPACITY << 10);  // 256 KiB, as a reply's pieces
    for (const Text& text : texts(megabytes * 1'000'000)) {
        for (const velto::EscapeKernel& kernel : velto::escape_kernels()) {
            report("escape", kernel.name, text, median_ms(rounds, [&] {
                out.start(sink);
                velto::write_escaped_text(out, text.bytes, kernel);
                out.finish();
            }));
        }
        std::size_t found = 0;
        report("scan", "compiled", text, median_ms(rounds, [&] {
            found += count_escaped(text.bytes, [](const char* p, const char* end) { return velto::find_escaped_byte(p, end); });
        }));
        report("scan", "scalar", text, median_ms(rounds, [&] {
            found += count_escaped(text.bytes, [](const char* p, const char* end) { return velto::scalar::find_escaped_byte(p, end); });
        }));
        if (found == 0) std::printf("(no escapes found)\n");
    }
    std::printf("(%zu bytes written)\n", written);
}
