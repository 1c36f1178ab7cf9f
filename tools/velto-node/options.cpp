/*
 * Turns the argument list into an Options value and throws UsageError at the first argument it
 * cannot accept. parse_options separates a flag from its value, and apply_valued checks the value
 * and stores it. Options not given keep their defaults, and a repeated flag overwrites the earlier
 * value.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace velto_node {

const char* const USAGE =
    "usage: velto-node [--port N] [--auth-file PATH] [--latency-ms N]\n"
    "                  [--log-body-bytes N] [--log-body-layout wire|unsorted|spaced|indented]\n"
    "                  [--plain-body-bytes N] [--exit-on-stdin-eof]\n"
    "A stand-in velto node for development, tests and benchmarks; listens on 127.0.0.1 only.\n";

namespace {

// Each name here needs its own branch in apply_valued: one without would fall through to the last
// else and set plain_body_bytes.
constexpr std::string_view VALUED_FLAGS[] = {"--port", "--auth-file", "--latency-ms",
                                             "--log-body-bytes", "--log-body-layout", "--plain-body-bytes"};

std::uint64_t parse_count(std::string_view flag, std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    // Parsing into an unsigned type refuses a sign, so "-1" fails here, and so does "5s", where
    // ptr stops before end.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > max) {
        throw UsageError(std::string(flag) + " wants an integer from 0 to " +
                         std::to_string(max) + ", not '" + std::string(text) + "'");
    }
    return value;
}

// Applies one flag that takes a value.
void apply_valued(Options& options, std::string_view flag, const std::string& value) {
    constexpr std::uint64_t max_bytes = std::uint64_t{1} << 34;  // 16 GiB; more is surely a typo
    if (flag == "--port") {
        options.port = static_cast<int>(parse_count(flag, value, 65535));
    } else if (flag == "--auth-file") {
        if (value.empty()) throw UsageError("--auth-file needs a path");
        options.auth_file = value;
    } else if (flag == "--latency-ms") {
        options.latency = std::chrono::milliseconds(
            static_cast<std::chrono::milliseconds::rep>(parse_count(flag, value, 3'600'000)));
    } else if (flag == "--log-body-bytes") {
        options.log_body_bytes = static_cast<std::size_t>(parse_count(flag, value, max_bytes));
    } else if (flag == "--log-body-layout") {
        const std::optional<LogLayout> layout = parse_log_layout(value);
        if (!layout) throw UsageError("--log-body-layout wants wire, unsorted, spaced or indented, not '" + value + "'");
        options.log_body_layout = *layout;
    } else {  // --plain-body-bytes
        options.plain_body_bytes = static_cast<std::size_t>(parse_count(flag, value, max_bytes));
    }
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        // Without '=', eq is npos and the whole argument becomes the flag; "--port=80" gives
        // "--port".
        const std::string flag = arg.substr(0, eq);
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a bad argument later on still throws.
            options.help = true;
        } else if (arg == "--exit-on-stdin-eof") {
            // The whole argument is compared, not flag, so "--exit-on-stdin-eof=1" ends as an
            // unknown option.
            options.exit_on_stdin_eof = true;
        } else if (std::ranges::find(VALUED_FLAGS, flag) == std::end(VALUED_FLAGS)) {
            throw UsageError(arg.starts_with("-") ? "unknown option " + flag
                                                  : "unexpected argument '" + arg + "'");
        } else if (eq != std::string::npos) {
            // Everything after the first '=' is the value, so a path may itself contain '='.
            apply_valued(options, flag, arg.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like: in "--port --help"
            // the text "--help" reaches parse_count and is refused.
            apply_valued(options, flag, args[++i]);
        } else {
            throw UsageError(flag + " needs a value");
        }
    }
    return options;
}

}  // namespace velto_node
