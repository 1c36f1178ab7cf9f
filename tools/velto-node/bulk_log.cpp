/*
 * Generates large log bodies, either a JSON page in one of several layouts or plain text lines,
 * from the entries that sample::log_entry() makes for rising sequence numbers. The JSON page is
 * text appended piece by piece: build_json_log_page() opens the object and the entries array, and
 * page_tail() closes both. LayoutWriter renders values recursively with the separators and indent
 * of a Style, while the Wire layout uses dump() for its entries and closing fields.
 */
#include "bulk_log.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "http_util.hpp"
#include "sample_data.hpp"

namespace velto_node {

namespace {

// Keys in the order a node would make them; the tree keeps them sorted.
constexpr std::string_view KEY_ORDER[] = {"seq", "hash", "parent", "author", "key_id", "signature", "op",
                                          "kind", "summary", "committed_at_ms", "from", "head", "oldest", "next"};

// A key missing from KEY_ORDER gets the array's length, 14, as its rank and so sorts after the
// known ones.
std::size_t key_rank(std::string_view key) {
    return static_cast<std::size_t>(std::ranges::find(KEY_ORDER, key) - std::begin(KEY_ORDER));
}

// The members of an object in the node's order (keys it does not know last).
std::vector<std::pair<std::string, const Json*>> in_node_order(const Json& object) {
    // The pointers refer into `object`, so it must outlive the returned vector. The sort is stable
    // so that unknown keys, which share one rank, keep the tree's order among themselves.
    std::vector<std::pair<std::string, const Json*>> members;
    for (const auto& [key, member] : object.items()) members.emplace_back(key, &member);
    std::ranges::stable_sort(members, {}, [](const auto& member) { return key_rank(member.first); });
    return members;
}

struct Style {
    std::string_view item_separator;
    std::string_view key_separator;
    std::size_t indent;
    bool escape_solidus;
};

Style style_of(LogLayout layout) {
    switch (layout) {
    case LogLayout::Spaced: return {", ", ": ", 0, true};
    case LogLayout::Indented: return {",", ": ", 2, false};
    // Covers Wire and Unsorted. Wire needs these separators too, for the opening of the page and
    // the commas between entries.
    default: return {",", ":", 0, false};
    }
}

// Appends to a string it does not own and keeps only a reference to its Style, so both must
// outlive the writer.
class LayoutWriter {
public:
    LayoutWriter(std::string& out, const Style& style) : out_(out), style_(style) {}

    // `depth` is the nesting level of the value itself; its members are written one level deeper.
    // Scalars and empty containers go to dump(), which keeps {} and [] on one line even when
    // indenting.
    void value(const Json& v, std::size_t depth) {
        if (v.is_object() && !v.empty()) {
            container('{', '}', depth, in_node_order(v), [&](const auto& member) {
                string(member.first);
                out_ += style_.key_separator;
                value(*member.second, depth + 1);
            });
        } else if (v.is_array() && !v.empty()) {
            container('[', ']', depth, v, [&](const Json& element) { value(element, depth + 1); });
        } else if (v.is_string()) {
            string(v.get_ref<const std::string&>());
        } else {
            out_ += v.dump();
        }
    }

    void line_break(std::size_t depth) {
        if (style_.indent == 0) return;
        out_ += '\n';
        out_.append(depth * style_.indent, ' ');
    }

    void string(const std::string& text) {
        // dump() supplies the quotes and escapes; it throws on text that is not valid UTF-8.
        const std::string dumped = Json(text).dump();
        if (!style_.escape_solidus) {
            out_ += dumped;
            return;
        }
        for (const char c : dumped) {  // the dump never escapes "/" itself
            if (c == '/') out_ += "\\u002f";
            else out_ += c;
        }
    }

private:
    // Shared by objects and arrays: `write` renders one item, and the separator goes before each
    // item but the first, so none trails.
    template <class Items, class Write>
    void container(char open, char close, std::size_t depth, const Items& items, Write write) {
        out_ += open;
        bool first = true;
        for (const auto& item : items) {
            if (!first) out_ += style_.item_separator;
            first = false;
            line_break(depth + 1);
            write(item);
        }
        line_break(depth);
        out_ += close;
    }

    std::string& out_;
    const Style& style_;
};

// The page around its entries: everything before the first and after the last.
std::string page_tail(LogLayout layout, std::int64_t head) {
    const Json fields = {{"from", sample::LOG_OLDEST}, {"head", head}, {"next", nullptr},
                         {"oldest", sample::LOG_OLDEST}, {"source", "memory"}};
    // Drops the opening brace of the dumped fields, because the page's object is already open. Key
    // order still holds, as "entries" sorts before "from".
    if (layout == LogLayout::Wire) return "]," + dump(fields).substr(1);
    const Style style = style_of(layout);
    std::string tail;
    LayoutWriter writer(tail, style);
    writer.line_break(1);
    tail += ']';
    for (const auto& [key, value] : in_node_order(fields)) {
        tail += style.item_separator;
        writer.line_break(1);
        writer.string(key);
        tail += style.key_separator;
        writer.value(*value, 1);
    }
    writer.line_break(0);
    return tail + '}';
}

}  // namespace

std::optional<LogLayout> parse_log_layout(std::string_view name) {
    if (name == "wire") return LogLayout::Wire;
    if (name == "unsorted") return LogLayout::Unsorted;
    if (name == "spaced") return LogLayout::Spaced;
    if (name == "indented") return LogLayout::Indented;
    return std::nullopt;
}

std::string build_json_log_page(std::size_t min_bytes, LogLayout layout) {
    // Written entry by entry: a 100 MB nlohmann document would need several
    // times that in memory.
    const Style style = style_of(layout);
    std::string body;
    // The extra 4096 bytes leave room for the entry that crosses the limit and for the tail, to
    // avoid regrowing a large buffer.
    body.reserve(min_bytes + 4096);
    LayoutWriter writer(body, style);
    body += '{';
    writer.line_break(1);
    writer.string("entries");
    body += style.key_separator;
    body += '[';
    std::int64_t seq = sample::LOG_OLDEST;
    std::string tail;
    // Runs at least once, so even min_bytes of 0 gives a page with one entry.
    do {
        if (seq != sample::LOG_OLDEST) body += style.item_separator;
        writer.line_break(2);
        if (layout == LogLayout::Wire) body += dump(sample::log_entry(seq));
        else writer.value(sample::log_entry(seq), 2);
        // The tail names the newest entry as head, so it is rebuilt for each one; its length
        // counts towards min_bytes and can grow with the digits of seq.
        tail = page_tail(layout, seq);
        ++seq;
    } while (body.size() + tail.size() < min_bytes);
    return body + tail;
}

std::string build_plain_log(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 256);
    // Stops only at or past `bytes`, so the resize below can cut text but never pad it with NUL
    // characters.
    for (std::int64_t seq = sample::LOG_OLDEST; text.size() < bytes; ++seq) {
        const Json entry = sample::log_entry(seq);
        text += std::to_string(entry["committed_at_ms"].get<std::int64_t>()) + " INFO seq=" +
                std::to_string(seq) + " author=" + entry["author"].get<std::string>() +
                " key=" + entry["key_id"].get<std::string>() +
                " op=" + entry["op"]["kind"].get<std::string>() +
                " hash=" + entry["hash"].get<std::string>().substr(0, 16) + " \"" +
                entry["op"]["summary"].get<std::string>() + "\"\n";
    }
    text.resize(bytes);
    // The check matters because back() on an empty string is undefined.
    if (bytes > 0) text.back() = '\n';  // a clean last line even when cut short
    return text;
}

}  // namespace velto_node
