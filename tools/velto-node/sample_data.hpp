#pragma once
// The made-up node state every route answers from: a handful of repositories,
// actors, workspaces and changes, a 40-entry log, a search corpus.

#include <cstdint>
#include <span>
#include <string_view>

#include "http_util.hpp"

namespace velto_node::sample {

struct Repository {
    std::string_view name;  // owner/name
    std::string_view default_branch;
    std::string_view head;  // commit oid
    std::string_view description;
};

struct Actor {
    std::string_view channel;
    std::string_view operator_name;  // whose vouch graph they belong to
    int approvals;
    int change_requests;
    int approvals_slashed;
    int checks_reported;
};

struct KeyBinding {
    std::string_view key_id;
    std::string_view channel;
    std::string_view algorithm;
    int bound_ops_ago;
};

struct Vouch {
    std::string_view from;  // operator
    std::string_view to;    // operator
    bool mutual;
};

struct Workspace {
    std::string_view id;
    std::string_view repo;
    std::string_view name;
    std::string_view owner;
    std::string_view change;
    std::string_view state;
};

struct Change {
    std::string_view id;
    std::string_view repo;
    std::string_view owner;
    std::string_view state;
    std::string_view title;
};

struct ReviewAssignment {
    std::string_view change;
    std::string_view reviewer;
    int requested_ops_ago;
};

// T2: how new actors' first attempts were judged; rejected ones can be appealed.
struct NewcomerAttempt {
    std::int64_t attempt_id;
    std::string_view channel;
    std::string_view outcome;
    std::string_view reason;
};

struct CodeLine {
    std::string_view repo;
    std::string_view path;
    int line;
    std::string_view text;
};

struct Commit {
    std::string_view repo;
    std::string_view oid;
    std::string_view author;
    std::string_view subject;
};

// What a schema document says about each route.
struct RouteDoc {
    std::string_view method;
    std::string_view path;
    std::string_view args;    // "none", "query" or "json"
    std::string_view fields;  // comma separated names
    std::string_view summary;
};

std::span<const Repository> repositories();
std::span<const Actor> actors();
std::span<const KeyBinding> key_bindings();
std::span<const Vouch> vouches();
std::span<const Workspace> workspaces();
std::span<const Change> changes();
std::span<const ReviewAssignment> review_assignments();
std::span<const NewcomerAttempt> newcomer_attempts();
std::span<const CodeLine> code_lines();
std::span<const Commit> commits();
std::span<const RouteDoc> route_docs();

const Repository* find_repository(std::string_view name);
const Actor* find_actor(std::string_view channel);
const Change* find_change(std::string_view id);
const NewcomerAttempt* find_attempt(std::int64_t attempt_id);

// The sample log: entries LOG_FIRST..LOG_HEAD exist, those below LOG_OLDEST are
// gone, and those from LOG_MEMORY_FROM on are still in the in-memory window.
inline constexpr std::int64_t LOG_FIRST = 1;
inline constexpr std::int64_t LOG_OLDEST = 5;
inline constexpr std::int64_t LOG_MEMORY_FROM = 25;
inline constexpr std::int64_t LOG_HEAD = 40;
inline constexpr std::int64_t LOG_PAGE = 20;

// Entry `seq` of an endless, consistently chained log (parent = hash of seq - 1).
Json log_entry(std::int64_t seq);
std::string entry_hash(std::int64_t seq);

// Non-map sections of the view.
Json view_summary();

}  // namespace velto_node::sample
