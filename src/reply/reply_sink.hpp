#pragma once
// How a reply line reaches standard output: the message loop hands a sink to
// the writer that the handling of a message returned.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velto {

// Takes one piece of a reply line; returns 0, or the code of the failed
// write as the platform reports it (an OsError's).
using ReplySink = std::function<int(std::string_view piece)>;

// Writes one whole reply line, its line feed included, through the sink, and
// returns the sink's first error or 0. Everything that could fail other than
// the sink has been done before the writer was made: it throws nothing, and
// what it may still ask for (a thread to make a long reply's pieces beside
// the writing) it can do without. Move-only, so that it can own what it writes (libc++ 16 has no
// std::move_only_function, hence a class of our own).
class ReplyWriter {
public:
    template <class Write>
        requires(!std::is_same_v<std::remove_cvref_t<Write>, ReplyWriter> &&
                 std::is_invocable_r_v<int, std::decay_t<Write>&, const ReplySink&>)
    ReplyWriter(Write&& write) : write_(std::make_unique<Owned<std::decay_t<Write>>>(std::forward<Write>(write))) {}

    int operator()(const ReplySink& sink) { return write_->write(sink); }

private:
    struct Writer {
        virtual ~Writer() = default;
        virtual int write(const ReplySink& sink) = 0;
    };
    template <class Write>
    struct Owned final : Writer {
        explicit Owned(Write w) : write_line(std::move(w)) {}
        int write(const ReplySink& sink) override { return write_line(sink); }
        Write write_line;
    };

    std::unique_ptr<Writer> write_;
};

// The reply a message gets when memory runs out while it is handled, made
// once what the handling held is given back; set by a handling once it has
// such a reply (a tool call, once it has asked the node). Unset, running out
// of memory ends the session.
using ReplyIfBeyondMemory = std::function<ReplyWriter()>;

// A reply line made whole beforehand (`line` without its line feed), written in one piece.
inline ReplyWriter text_reply(std::string line) {
    line += '\n';
    return [line = std::move(line)](const ReplySink& sink) { return sink(std::string_view(line)); };
}

}  // namespace velto
