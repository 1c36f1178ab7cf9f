#pragma once
// Which velto node the program talks to, and as whom: the one read-only
// record that start-up makes and every node request reads.

#include <optional>
#include <string>

namespace velto {

struct Credentials {
    std::string user;
    std::string token;
};

struct NodeTarget {
    std::string endpoint;  // <api> without trailing slashes
    std::optional<Credentials> credentials;
};

}  // namespace velto
