#pragma once
// A failure the system reported, as the system's own code: for diagnostics,
// never for an agent to see.

#include <string>

namespace velto {

class OsError {
public:
    explicit OsError(int code) noexcept;
    int code() const noexcept;
    // The system's text for the code and the code itself: "Broken pipe (os error 32)".
    std::string describe() const;

private:
    int code_;
};

}  // namespace velto
