// Start-up: the command line read, and the credentials file checked and one
// entry of it chosen.

#include "app/startup.hpp"

#include "json/utf8.hpp"
#include "platform/handle.hpp"

#include <algorithm>
#include <vector>

namespace velto {
namespace {

// start_up runs its checks in a fixed order and returns at the first that fails: the arguments as
// text, the help flags, the option pairs, the rules between options, and last the credentials
// file, if one is named. The functions that read credentials report a plain message, which
// start_up turns into an exit with status 2. select_credentials works on text alone, so the choice
// of an entry does not depend on reading a file.
struct Options {
    std::string api;
    std::optional<std::string> auth_file;
    std::optional<std::string> auth_user;
};

StartupExit usage_error() { return {2, {}, std::string(USAGE)}; }
StartupExit startup_failure(std::string_view message) {
    return {2, {}, "velto-mcp: " + std::string(message) + "\n"};
}

// Needs at least one argument, which start_up has made sure of. The first is taken as the api
// whatever it looks like; the rest are read in pairs of flag and value.
Expected<Options, StartupExit> parse_options(std::span<const std::string> args) {
    Options options{args[0], {}, {}};
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return Unexpected(usage_error());
        // Points at the field the flag fills, or at nothing for an unknown flag. A field already
        // filled means a repeated flag. The value is not examined: in "--auth-file --auth-user"
        // the second word is the path.
        std::optional<std::string>* slot = args[i] == "--auth-file"   ? &options.auth_file
                                           : args[i] == "--auth-user" ? &options.auth_user
                                                                      : nullptr;
        if (slot == nullptr || slot->has_value()) return Unexpected(usage_error());
        *slot = args[i + 1];
    }
    return options;
}

// The quoted credentials line curl reads has no escaping, and curl reads it
// as a C string, so these characters can never be part of a credential.
bool is_unsafe_credential_part(std::string_view part) {
    // The length is given because the set ends in a NUL, where a view made from the bare literal
    // would stop and leave it out.
    return part.empty() || part.find_first_of(std::string_view("\"\\\r\n\0", 5)) != std::string_view::npos;
}

// The lines are views into `text`, which must outlive them. "a\n\nb\n" gives "a", "" and "b": a
// final line feed adds no empty line, and a last line without one is still taken.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        lines.push_back(text.substr(0, lf));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Editors that write a UTF-8 byte-order mark put it before the first line,
// where it would turn a comment into an entry and rename the first user.
// Anywhere else it is an ordinary character.
std::string_view without_byte_order_mark(std::string_view text) {
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

// One bad line refuses the whole file, even when the entry wanted is a good one.
Result<std::vector<Credentials>> read_entries(std::string_view file_text) {
    std::vector<Credentials> entries;
    for (std::string_view line : split_lines(without_byte_order_mark(file_text))) {
        line = trim_white_space(line);  // also drops the CR of a CRLF ending
        if (line.empty() || line.front() == '#') continue;
        // The first colon divides the line, so a token may hold more of them: "ann:x:y" is user
        // "ann" with token "x:y". Spaces beside the colon stay part of the credential.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail("auth file lines must be user:token");
        const std::string_view user = line.substr(0, colon);
        const std::string_view token = line.substr(colon + 1);
        if (is_unsafe_credential_part(user) || is_unsafe_credential_part(token))
            return fail("auth file contains an unsafe credential");
        entries.push_back({std::string(user), std::string(token)});
    }
    return entries;
}

// The main thread's edge while it starts: a file too large for the memory
// there is cannot be read, like any other that cannot.
Result<Credentials> load_credentials(const std::string& path,
                                     const std::optional<std::string>& wanted_user) {
    try {
        const std::optional<std::string> text = read_whole_file(path);
        if (!text || !is_valid_utf8(*text)) return fail("could not read auth file");
        return select_credentials(*text, wanted_user);
    } catch (const std::bad_alloc&) {
        return fail("could not read auth file");
    }
}

}  // namespace

Result<Credentials> select_credentials(std::string_view file_text,
                                       const std::optional<std::string>& wanted_user) {
    Result<std::vector<Credentials>> entries = read_entries(file_text);
    if (!entries) return fail(entries.error().message);
    // With no name given, the file must hold exactly one entry; two lines for the same user also
    // count as multiple.
    if (!wanted_user) {
        if (entries->empty()) return fail("auth file contains no credentials");
        if (entries->size() > 1) return fail("auth file has multiple users; pass --auth-user");
        return std::move(entries->front());
    }
    std::optional<Credentials> found;
    for (Credentials& entry : *entries) {
        if (entry.user != *wanted_user) continue;
        // The search goes on after a match so that a second one is noticed, rather than the first
        // or last line winning silently.
        if (found) return fail("auth file contains the selected user more than once");
        found = std::move(entry);
    }
    if (!found) return fail("requested auth user was not found");
    return std::move(*found);
}

Expected<NodeTarget, StartupExit> start_up(std::span<const std::string> args) {
    for (const std::string& arg : args)
        if (!is_valid_utf8(arg))
            return Unexpected(StartupExit{101, {}, "velto-mcp: arguments must be valid UTF-8\n"});
    if (args.empty()) return Unexpected(usage_error());
    for (const std::string& arg : args)
        if (arg == "-h" || arg == "--help") return Unexpected(StartupExit{0, std::string(USAGE), {}});
    // Like the help, "--version" counts wherever it stands; it answers only alone.
    if (std::ranges::find(args, std::string_view("--version")) != args.end())
        return Unexpected(args.size() == 1 ? StartupExit{0, "velto-mcp " VELTO_VERSION "\n", {}} : usage_error());

    Expected<Options, StartupExit> options = parse_options(args);
    if (!options) return Unexpected(std::move(options).error());
    const std::string_view api = options->api;
    if (!api.starts_with("http://") && !api.starts_with("https://"))
        return Unexpected(startup_failure("<api> must start with http:// or https://"));
    if (options->auth_user && !options->auth_file)
        return Unexpected(startup_failure("--auth-user needs --auth-file"));

    NodeTarget target;
    if (options->auth_file) {
        Result<Credentials> credentials = load_credentials(*options->auth_file, options->auth_user);
        if (!credentials) return Unexpected(startup_failure(credentials.error().message));
        target.credentials = std::move(*credentials);
    }
    target.endpoint = api.substr(0, api.find_last_not_of('/') + 1);
    return target;
}

}  // namespace velto
