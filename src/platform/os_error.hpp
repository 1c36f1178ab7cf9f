#pragma once
// A failure of the operating system, as a value: the system's own code, and
// its description for a diagnostic. Never shown to an agent.

#include <string>

namespace velto {

class OsError {
public:
    explicit OsError(int code) noexcept : code_(code) {}
    int code() const noexcept { return code_; }
    // "Broken pipe (os error 32)": the system's text, then its code.
    std::string describe() const;

private:
    int code_;
};

}  // namespace velto
