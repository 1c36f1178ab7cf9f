/*
 * Turns what the fake curl left on disk into CurlRun values, and builds the environment that
 * points a child at that directory. FakeCurl::runs() walks run-0, run-1 and so on, and read_run
 * fills one record from the small files in each, splitting lists and parsing signal masks on the
 * way. Nothing is cached, so each call reads the disk afresh.
 */
#include "fake_curl.hpp"

#include "harness.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

// A file that cannot be opened gives nullopt, which keeps "not recorded" apart from "recorded but
// empty".
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Splits "a<sep>b<sep>" into {"a", "b"}: every item is followed by `sep`.
std::vector<std::string> terminated_items(const std::string& text, char sep) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // Text after the last separator is dropped: "a\nb" yields only "a". Empty items between
    // separators are kept.
    for (std::size_t end; (end = text.find(sep, start)) != std::string::npos; start = end + 1)
        items.push_back(text.substr(start, end - start));
    return items;
}

// The mask on the "NAME:\t<hex>" line of a /proc status text.
std::optional<std::uint64_t> signal_mask(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":\t");
    if (at == std::string::npos) return std::nullopt;
    // The 2 skips ":\t", and parsing stops at the line's end. A mask of 1000 is 0x1000, bit 12, so
    // signal 13.
    return std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
}

CurlRun read_run(const std::filesystem::path& dir) {
    CurlRun run;
    run.argv = terminated_items(read_file(dir / "argv").value_or(""), '\0');
    run.env = terminated_items(read_file(dir / "env").value_or(""), '\0');
    run.fds = terminated_items(read_file(dir / "fds").value_or(""), '\n');
    run.body = read_file(dir / "body");
    run.body_mode = read_file(dir / "body_mode");
    run.stdin_text = read_file(dir / "stdin");
    const std::string signals = read_file(dir / "signals").value_or("");
    run.ignored_signals = signal_mask(signals, "SigIgn");
    run.blocked_signals = signal_mask(signals, "SigBlk");
    // std::stol throws on empty text, so an empty file counts as no holder.
    if (const std::optional<std::string> holder = read_file(dir / "holder"); holder && !holder->empty())
        run.stdout_holder = static_cast<pid_t>(std::stol(*holder));
    return run;
}

}  // namespace

std::string fake_curl_bin_dir() { return required_env("FAKE_CURL_BIN_DIR"); }

std::map<std::string, std::optional<std::string>> FakeCurl::env() const {
    return {{"PATH", fake_curl_bin_dir()}, {"FAKE_CURL_DIR", dir_.path()}};
}

std::vector<CurlRun> FakeCurl::runs() const {
    std::vector<CurlRun> runs;
    // Numbering must start at 0 without gaps, as the first missing directory ends the walk.
    for (int n = 0; std::filesystem::is_directory(dir_.file("run-" + std::to_string(n))); ++n)
        runs.push_back(read_run(dir_.file("run-" + std::to_string(n))));
    return runs;
}

}  // namespace e2e
