// The credentials-file reader. Input: an optional "@name\n" first line (the
// --auth-user value), then the file text. Whatever it selects must be safe to
// place unescaped in the one quoted line that curl reads on its stdin.

#include "check.hpp"
#include "node/curl_run.hpp"
#include "app/startup.hpp"
#include "json/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool has_any(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

const std::string_view FORBIDDEN("\"\\\r\n\0", 5);

void check_selected(const velto::Credentials& c, std::string_view file, const std::optional<std::string>& wanted) {
    FUZZ_REQUIRE(!c.user.empty() && !c.token.empty());
    FUZZ_REQUIRE(!has_any(c.user, FORBIDDEN) && !has_any(c.token, FORBIDDEN));
    FUZZ_REQUIRE(c.user.find(':') == std::string::npos);
    FUZZ_REQUIRE(c.user.front() != '#');
    FUZZ_REQUIRE(!wanted || c.user == *wanted);
    FUZZ_REQUIRE(file.find(c.user + ":" + c.token) != std::string_view::npos);
    if (velto::is_valid_utf8(file)) {  // the program only reads UTF-8 files
        FUZZ_REQUIRE(velto::trim_white_space(c.user + "x").size() == c.user.size() + 1);
        FUZZ_REQUIRE(velto::trim_white_space("x" + c.token).size() == c.token.size() + 1);
    }

    velto::NodeTarget target{"http://node", c};
    const std::string config = velto::curl_config_text(target);
    FUZZ_REQUIRE(config.back() == '\n');
    FUZZ_REQUIRE(std::count(config.begin(), config.end(), '\n') == 1);
    FUZZ_REQUIRE(std::count(config.begin(), config.end(), '"') == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> wanted;
    if (input.starts_with('@')) {
        const std::size_t lf = input.find('\n');
        wanted = std::string(input.substr(1, lf == std::string_view::npos ? lf : lf - 1));
        input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
    }
    const velto::Result<velto::Credentials> selected = velto::select_credentials(input, wanted);
    if (selected) check_selected(*selected, input, wanted);
    return 0;
}
