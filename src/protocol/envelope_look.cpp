// The envelope looked at from the reader's events: the top-level members,
// and "requestId" in a "params" object, each taken as its last occurrence
// as the tree would hold it.

#include "protocol/envelope_look.hpp"

#include "json/json.hpp"

#include <cstdint>

namespace velto {
namespace {

// Judges a message line from a stream of parse events, keeping a depth count and a few flags in
// place of a tree. A key event notes which member comes next, and the value event after it updates
// the result through arrive, so the two must come in document order. Containers pass through open
// and close, which move the depth and mark when the scan is directly inside a "params" object.
// Validity is worked out only after the whole line has been scanned, since a later duplicate can
// overturn an earlier member.
enum class Member { Other, JsonRpc, Method, Id, Params };

Member member_named(std::string_view key) {
    if (key == "jsonrpc") return Member::JsonRpc;
    if (key == "method") return Member::Method;
    if (key == "id") return Member::Id;
    if (key == "params") return Member::Params;
    return Member::Other;
}

// A value as it arrives: a scalar's wire form, or a container.
struct Arrived {
    std::optional<std::string> wire;  // nothing for an object or an array
    // Borrowed from the event's argument, so it is read only while that event is being handled.
    const std::string* text = nullptr;  // a string's own text
    bool is_id = false;               // a number or a string
};

class EnvelopeEvents final : public JsonEvents {
public:
    EnvelopeLook look() const {
        EnvelopeLook look = look_;
        look.valid = is_object_ && jsonrpc_ok_ && method_is_string_ && id_ok_;
        return look;
    }

    // Not marked as an id: "id": null makes the envelope invalid, while a null requestId is still
    // recorded as a wire form.
    bool null() override { return arrive({"null"}); }
    bool boolean(bool value) override { return arrive({value ? "true" : "false"}); }
    bool number_integer(std::int64_t value) override { return arrive({to_wire(Json(value)), nullptr, true}); }
    bool number_unsigned(std::uint64_t value) override { return arrive({to_wire(Json(value)), nullptr, true}); }
    bool number_float(double value, const std::string&) override { return arrive({to_wire(Json(value)), nullptr, true}); }
    bool string(std::string& value) override { return arrive({wire_string(value), &value, true}); }
    bool binary(Json::binary_t&) override { return arrive({}); }  // JSON text has none
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(std::string& key) override {
        // Deeper keys leave member_ alone. In a top-level array no key ever sets it, so the
        // elements count as Other and are ignored.
        if (depth_ == 1) member_ = member_named(key);
        if (depth_ == 2 && in_params_) wants_request_id_ = key == "requestId";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open(bool is_object) {
        if (depth_ == 0) is_object_ = is_object;
        // Before the depth grows, because the container is itself a value of the level that holds
        // it: "id": {} must reach take_member at depth 1 and be refused.
        arrive({});
        if (depth_ == 1 && member_ == Member::Params) in_params_ = is_object;
        ++depth_;
        return true;
    }

    bool close() {
        // Only the return to depth 1 leaves "params". In {"params":{"a":{},"requestId":7}} closing
        // "a" goes from 3 to 2, so the 7 is still taken.
        if (--depth_ == 1) in_params_ = false;
        return true;
    }

    bool arrive(Arrived value) {
        if (depth_ == 1) take_member(value);
        if (depth_ == 2 && in_params_ && wants_request_id_) {
            // A container has no wire form, so a later "requestId": [] clears an earlier 7.
            look_.request_id = std::move(value.wire);
            wants_request_id_ = false;
        }
        return true;
    }

    void take_member(Arrived& value) {
        const bool is_string = value.text != nullptr;
        switch (member_) {
        case Member::JsonRpc: jsonrpc_ok_ = is_string && *value.text == "2.0"; break;
        case Member::Method:
            method_is_string_ = is_string;
            look_.is_call = is_string && *value.text == "tools/call";
            look_.is_cancellation = is_string && *value.text == "notifications/cancelled";
            break;
        case Member::Id:
            look_.has_id = true;
            id_ok_ = value.is_id;
            look_.id = value.is_id ? std::move(*value.wire) : std::string();
            break;
        case Member::Params: look_.request_id.reset(); break;  // a later "params" replaces an earlier one
        case Member::Other: break;
        }
    }

    EnvelopeLook look_;
    int depth_ = 0;
    Member member_ = Member::Other;
    bool is_object_ = false;
    bool jsonrpc_ok_ = false;
    bool method_is_string_ = false;
    bool id_ok_ = true;  // none is acceptable
    bool in_params_ = false;
    bool wants_request_id_ = false;
};

}  // namespace

std::optional<EnvelopeLook> look_at_envelope(std::string_view line) {
    EnvelopeEvents events;
    // A lone scalar or array that parses still yields a look, with valid false.
    if (!scan_json(line, events)) return std::nullopt;
    return events.look();
}

}  // namespace velto
