/*
 * Holds the node's state as constant tables and hands them out as spans, with lookups that scan a
 * table for a key and return a row pointer or nullptr. The log is not stored: each entry is
 * computed from its sequence number, cycling through small author and operation tables and hashing
 * fixed labels joined to the number. Nothing here changes at run time, so calls can come in any
 * order and from several threads, and row pointers stay valid for the life of the program. Tables
 * refer to each other by plain strings that no code checks, so an edit to an id, channel or oid
 * has to be carried through by hand.
 */
#include "sample_data.hpp"

#include <algorithm>
#include <string>

namespace velto_node::sample {

namespace {

// Each head equals the oid in the first COMMITS row for that repository, and the velto/core one is
// repeated as the build commit in view_summary. Changing a head means changing those as well.
constexpr Repository REPOSITORIES[] = {
    {"acme/billing", "main", "b1d5781111d84f7b3fe45a0852e59758cd7a87e5", "Invoicing service"},
    {"acme/widgets", "main", "17ba0791499db908433b80f37c5fbc89b870084b", "Widget catalogue and API"},
    {"lena/dotfiles", "trunk", "7b52009b64fd0a2a49e6d8a939753077792b0554", "Shell and editor setup"},
    {"velto/core", "main", "da4b9237bacccdf19c0760cab7aec4a8359010b0", "The velto node"},
    {"velto/docs", "main", "77de68daecd823babbb58edb1c8e14d7106e83bb", "Manuals and design notes"},
    {"velto/sdk-go", "main", "1b6453892473a467d07372d45eb05abc2031647a", "Go client for the node API"},
};

//  channel        operator  approvals  change requests  slashed  checks
constexpr Actor ACTORS[] = {
    {"ci/runner",  "ci",    0,  0, 0, 212},
    {"lena",       "lena",  31, 9, 0, 0},
    {"marek",      "marek", 18, 12, 1, 0},
    {"ops/agent",  "ops",   4,  1, 0, 57},
    {"priya",      "priya", 22, 6, 0, 3},
    {"tomasz",     "tomasz", 0, 0, 0, 0},
};

// Keys map to channels, not operators, and one channel may hold several keys, so key_id is the
// unique column. The pairs used by LOG_AUTHORS and by the attestation in view_summary have to
// exist here for the sample to agree with itself.
constexpr KeyBinding KEY_BINDINGS[] = {
    {"ed25519:ci-runner-3", "ci/runner", "ed25519", 880},
    {"ed25519:lena-2023", "lena", "ed25519", 14210},
    {"ed25519:lena-2024", "lena", "ed25519", 2031},
    {"ed25519:marek-1", "marek", "ed25519", 9120},
    {"ed25519:ops-agent-7", "ops/agent", "ed25519", 412},
    {"ed25519:priya-2", "priya", "ed25519", 35},
    {"ed25519:tomasz-1", "tomasz", "ed25519", 6},
};

// Both ends are operator names, so the actor on channel ops/agent appears as ops and ci/runner as
// ci. A mutual vouch is one row with the flag set; there is no second row for the reverse
// direction.
constexpr Vouch VOUCHES[] = {
    {"lena", "marek", true},
    {"lena", "priya", true},
    {"marek", "ops", false},
    {"lena", "ops", true},
    {"ops", "ci", false},
    {"priya", "tomasz", false},
};

// Each row's repo and owner repeat those of the change it names, so the two tables must be edited
// together. Repo and name together identify a workspace for the routes, which makes a duplicate
// pair ambiguous: the first row would win.
constexpr Workspace WORKSPACES[] = {
    {"ws-0417", "velto/core", "fix-sync-cursor", "lena", "c-1042", "active"},
    {"ws-0421", "velto/core", "sequencer-metrics", "marek", "c-1047", "active"},
    {"ws-0422", "velto/docs", "sync-procedure", "priya", "c-1048", "active"},
    {"ws-0430", "acme/widgets", "price-rounding", "priya", "c-1051", "active"},
    {"ws-0433", "acme/billing", "vat-2025", "marek", "c-1053", "archived"},
    {"ws-0436", "velto/sdk-go", "retry-backoff", "ops/agent", "c-1055", "active"},
    {"ws-0440", "lena/dotfiles", "zsh-prompt", "lena", "c-1056", "active"},
    {"ws-0441", "velto/core", "first-contribution", "tomasz", "c-1057", "active"},
};

// The title of each merged change is also the subject of a commit in COMMITS by the same author. A
// change in state in_review has at least one row in REVIEW_ASSIGNMENTS, and changes in other
// states have none.
constexpr Change CHANGES[] = {
    {"c-1042", "velto/core", "lena", "in_review", "Keep the sync cursor across restarts"},
    {"c-1043", "velto/core", "marek", "merged", "Reject log pages with a hole in them"},
    {"c-1044", "velto/docs", "lena", "merged", "Document the 409 on evicted cursors"},
    {"c-1045", "acme/widgets", "priya", "merged", "Paginate the catalogue endpoint"},
    {"c-1046", "velto/core", "ops/agent", "abandoned", "Bump the sequencer queue to 4096"},
    {"c-1047", "velto/core", "marek", "in_review", "Export decision latency percentiles"},
    {"c-1048", "velto/docs", "priya", "in_review", "Write SYNC.md"},
    {"c-1049", "velto/sdk-go", "ops/agent", "merged", "Retry submits on 503 with jitter"},
    {"c-1050", "acme/billing", "marek", "merged", "Round invoice totals half-even"},
    {"c-1051", "acme/widgets", "priya", "in_review", "Fix price rounding for zero-decimal currencies"},
    {"c-1052", "velto/core", "lena", "in_review", "Bound every map-shaped view section"},
    {"c-1053", "acme/billing", "marek", "archived", "VAT rates for 2025"},
    {"c-1054", "velto/core", "priya", "in_review", "Count slashed approvals in profiles"},
    {"c-1055", "velto/sdk-go", "ops/agent", "in_review", "Exponential backoff for batch submits"},
    {"c-1056", "lena/dotfiles", "lena", "draft", "Shorter prompt in git worktrees"},
    {"c-1057", "velto/core", "tomasz", "in_review", "Typo in the sequencer log message"},
};

// One row stands for one change and one reviewer, so a change with two reviewers takes two rows
// with the same age: c-1042 appears twice with 12. No reviewer is the owner of the change.
constexpr ReviewAssignment REVIEW_ASSIGNMENTS[] = {
    {"c-1042", "marek", 12}, {"c-1042", "priya", 12}, {"c-1047", "lena", 30},
    {"c-1048", "lena", 7},   {"c-1048", "marek", 7},  {"c-1051", "marek", 44},
    {"c-1052", "marek", 3},  {"c-1052", "priya", 3},  {"c-1054", "lena", 19},
    {"c-1054", "marek", 19}, {"c-1055", "lena", 61},  {"c-1055", "marek", 61},
    {"c-1057", "lena", 2},   {"c-1057", "marek", 2},
};

// One channel can have several attempts, so lookups go by attempt_id. The outcome text is compared
// literally by the appeal route: only "rejected" can be appealed. The reason is filled in for
// accepted rows too, and a channel here need not be in ACTORS, as newcomer-42 shows.
constexpr NewcomerAttempt NEWCOMER_ATTEMPTS[] = {
    {101, "tomasz", "rejected", "first change touched the sequencer without a vouched reviewer"},
    {102, "tomasz", "rejected", "key bound fewer than 10 ops before the submit"},
    {109, "priya", "accepted", "vouched by lena"},
    {117, "newcomer-42", "rejected", "no vouch path to any operator"},
    {118, "tomasz", "accepted", "vouched by priya; documentation only"},
};

// These are picked lines with their own line numbers, not whole files, so gaps between numbers are
// normal and a row's position says nothing about its place in the file.
constexpr CodeLine CODE_LINES[] = {
    {"velto/core", "src/sync/cursor.rs", 14, "pub struct SyncCursor { seq: u64, hash: Hash }"},
    {"velto/core", "src/sync/cursor.rs", 41, "// A cursor below the window floor cannot be served: answer 409."},
    {"velto/core", "src/sync/cursor.rs", 57, "return Err(CursorError::Evicted { oldest });"},
    {"velto/core", "src/sequencer/mod.rs", 88, "let decision = sequencer.decide(&op, deadline)?;"},
    {"velto/core", "src/sequencer/mod.rs", 131, "metrics.decision_latency.observe(elapsed);"},
    {"velto/core", "src/api/view.rs", 23, "const DEFAULT_LIMIT: usize = 200;"},
    {"velto/core", "src/api/view.rs", 24, "const MAX_LIMIT: usize = 1000;"},
    {"velto/core", "src/api/log.rs", 66, "source: if from >= window.first() { Source::Memory } else { Source::Persisted },"},
    {"velto/docs", "SYNC.md", 3, "Fetch pages with /api/log?from=N and check each parent hash."},
    {"velto/docs", "SYNC.md", 18, "A 409 means the node cannot reach that far back; start from `oldest`."},
    {"velto/docs", "design/D24.md", 9, "Key age, vouches, scoped grants and bonds against approval inflation."},
    {"velto/sdk-go", "client/submit.go", 52, "func (c *Client) Submit(ctx context.Context, op SignedOp) (Receipt, error) {"},
    {"velto/sdk-go", "client/retry.go", 17, "backoff := time.Duration(1<<attempt) * 50 * time.Millisecond"},
    {"acme/widgets", "api/catalogue.py", 30, "def list_widgets(limit: int = 50, offset: int = 0):"},
    {"acme/widgets", "api/pricing.py", 12, "return round(price, currency.decimals)  # zero-decimal currencies too"},
    {"acme/billing", "invoices/totals.py", 8, "total = Decimal(sum(lines)).quantize(CENT, ROUND_HALF_EVEN)"},
    {"lena/dotfiles", ".zshrc", 40, "PROMPT='%F{cyan}%1~%f $(git_prompt_info) %# '"},
};

// Within a repository the head comes first; keep that order when adding a commit, and move the
// head in REPOSITORIES with it.
constexpr Commit COMMITS[] = {
    {"velto/core", "da4b9237bacccdf19c0760cab7aec4a8359010b0", "marek", "Reject log pages with a hole in them"},
    {"velto/core", "356a192b7913b04c54574d18c28d46e6395428ab", "lena", "Serve evicted cursors from the persisted log"},
    {"velto/core", "b6589fc6ab0dc82cf12099d1c2d40ab994e8410c", "ops/agent", "Sequencer: measure decision latency"},
    {"velto/docs", "77de68daecd823babbb58edb1c8e14d7106e83bb", "lena", "Document the 409 on evicted cursors"},
    {"velto/docs", "ac3478d69a3c81fa62e60f5c3696165a4e5e6ac4", "priya", "D24: approval inflation inputs"},
    {"velto/sdk-go", "1b6453892473a467d07372d45eb05abc2031647a", "ops/agent", "Retry submits on 503 with jitter"},
    {"acme/widgets", "17ba0791499db908433b80f37c5fbc89b870084b", "priya", "Paginate the catalogue endpoint"},
    {"acme/billing", "b1d5781111d84f7b3fe45a0852e59758cd7a87e5", "marek", "Round invoice totals half-even"},
    {"lena/dotfiles", "7b52009b64fd0a2a49e6d8a939753077792b0554", "lena", "zsh: show the worktree name"},
};

// Authors and operations the sample log cycles through.
struct LogAuthor {
    std::string_view channel;
    std::string_view key_id;
};
constexpr LogAuthor LOG_AUTHORS[] = {
    {"lena", "ed25519:lena-2024"},     {"marek", "ed25519:marek-1"},
    {"ci/runner", "ed25519:ci-runner-3"}, {"priya", "ed25519:priya-2"},
    {"ops/agent", "ed25519:ops-agent-7"},
};

struct LogOp {
    std::string_view kind;
    std::string_view summary;
};
// log_entry steps through this table by 7, which reaches all ten rows because 7 and 10 share no
// factor. With a row count divisible by 7 the log would use only part of the table; 14 rows would
// give just two kinds.
constexpr LogOp LOG_OPS[] = {
    {"workspace.create", "create workspace velto/core:fix-sync-cursor for c-1042"},
    {"change.propose", "propose c-1042 on velto/core"},
    {"check.report", "build and tests passed for c-1042"},
    {"review.assign", "assign marek to c-1042"},
    {"review.verdict", "approve c-1047"},
    {"ref.update", "advance velto/core main to da4b923"},
    {"key.bind", "bind ed25519:priya-2 to priya"},
    {"vouch.add", "lena vouches for priya (mutual)"},
    {"workspace.checkpoint", "checkpoint velto/docs:sync-procedure at 77de68d"},
    {"workspace.archive", "archive acme/billing:vat-2025 (c-1053)"},
};

constexpr std::int64_t LOG_EPOCH_MS = 1'733'000'000'000;  // early December 2024

// The fields are typed by hand and mirror what the handlers read. The workspace row lists repo,
// name and the eight binding fields; the archive row leaves out base and owner. A route without
// arguments has "none" and an empty field list.
constexpr RouteDoc ROUTE_DOCS[] = {
    {"POST", "/api/submit", "json", "channel,workspace,payload_hex,key_id,signature_hex", "Submit one signed operation"},
    {"POST", "/api/submit-batch", "json", "ops", "Submit signed operations in array order"},
    {"GET", "/api/view", "query", "limit,offset", "The materialised view, each map-shaped section paged"},
    {"POST", "/api/appeal", "json", "attempt_id", "Appeal a rejected newcomer attempt"},
    {"GET", "/api/log", "query", "from", "Ordered log entries from an absolute sequence number"},
    {"POST", "/api/workspace", "json",
     "repo,name,base,owner,change,idempotency_key,channel,payload_hex,key_id,signature_hex", "Provision a workspace"},
    {"POST", "/api/workspace/archive", "json",
     "repo,name,change,idempotency_key,channel,payload_hex,key_id,signature_hex", "Archive a change-bound workspace"},
    {"GET", "/api/reviews", "query", "reviewer,limit,offset", "One reviewer's pending queue"},
    {"GET", "/api/schema", "none", "", "This document"},
    {"GET", "/api/search", "query", "q,in,repo,rev,limit", "Search code, file names or commit messages"},
    {"GET", "/api/profile", "query", "channel", "One actor's standing"},
};

// Field is a member pointer used as the projection, so the key is compared with that one column
// and the first match wins. The returned address lies in the array behind the span, not in the
// span itself, so it outlives this call.
template <typename Row, typename Key, typename Field>
const Row* find_row(std::span<const Row> rows, const Key& key, Field field) {
    const auto it = std::ranges::find(rows, key, field);
    return it == rows.end() ? nullptr : &*it;
}

template <typename T>
const T& cycle(std::span<const T> rows, std::int64_t index) {
    // The unsigned cast keeps the remainder within the table even for a negative index. The table
    // must not be empty, as that would divide by zero.
    return rows[static_cast<std::size_t>(index) % rows.size()];
}

}  // namespace

// The array converts to a span that carries its length, so adding a row needs no count to be
// updated here or in callers.
std::span<const Repository> repositories() { return REPOSITORIES; }
std::span<const Actor> actors() { return ACTORS; }
std::span<const KeyBinding> key_bindings() { return KEY_BINDINGS; }
std::span<const Vouch> vouches() { return VOUCHES; }
std::span<const Workspace> workspaces() { return WORKSPACES; }
std::span<const Change> changes() { return CHANGES; }
std::span<const ReviewAssignment> review_assignments() { return REVIEW_ASSIGNMENTS; }
std::span<const NewcomerAttempt> newcomer_attempts() { return NEWCOMER_ATTEMPTS; }
std::span<const CodeLine> code_lines() { return CODE_LINES; }
std::span<const Commit> commits() { return COMMITS; }
std::span<const RouteDoc> route_docs() { return ROUTE_DOCS; }

const Repository* find_repository(std::string_view name) {
    return find_row(repositories(), name, &Repository::name);
}
// Takes a channel, not an operator name: "ci/runner" is found, "ci" gives nullptr.
const Actor* find_actor(std::string_view channel) {
    return find_row(actors(), channel, &Actor::channel);
}
const Change* find_change(std::string_view id) {
    return find_row(changes(), id, &Change::id);
}
const NewcomerAttempt* find_attempt(std::int64_t attempt_id) {
    return find_row(newcomer_attempts(), attempt_id, &NewcomerAttempt::attempt_id);
}

std::string entry_hash(std::int64_t seq) {
    // This makes the first entry's parent a string of 64 zeros, since log_entry(1) asks for the
    // hash of 0.
    if (seq < LOG_FIRST) return std::string(64, '0');  // the genesis parent
    // Only the number goes into the hash, so the chain stays consistent without walking earlier
    // entries, and editing the author or operation tables leaves the hashes unchanged.
    return digest_hex("velto-log-entry:" + std::to_string(seq), 32);
}

// Accepts numbers outside the sample range without complaint; a caller that serves pages has to
// apply LOG_OLDEST and LOG_HEAD itself.
Json log_entry(std::int64_t seq) {
    // The span is spelled out because template deduction does not convert an array to one.
    // Sequence 1 takes author row 1, and 5 wraps to row 0.
    const auto& author = cycle(std::span<const LogAuthor>(LOG_AUTHORS), seq);
    // Sequences 1, 2 and 3 give 7, 14 and 21, so rows 7, 4 and 1. Author and operation are picked
    // independently, and with 5 and 10 rows the pairing repeats every ten entries.
    const auto& op = cycle(std::span<const LogOp>(LOG_OPS), seq * 7);  // spread the kinds
    // Times rise by 47 seconds per entry, so a higher number is always later: entry 1 is 47,000 ms
    // past the epoch constant and entry 40 is 1,880,000 ms past it. The signature hashes a
    // different label from the entry hash, so the two have different inputs.
    return {
        {"seq", seq},
        {"hash", entry_hash(seq)},
        {"parent", entry_hash(seq - 1)},
        {"author", author.channel},
        {"key_id", author.key_id},
        {"signature", digest_hex("velto-log-signature:" + std::to_string(seq), 64)},
        {"op", {{"kind", op.kind}, {"summary", op.summary}}},
        {"committed_at_ms", LOG_EPOCH_MS + seq * 47'000},
    };
}

// Every value is fixed, so sequence numbers handed out by the write routes do not show up: the
// attested sequence and the entry count both stay at LOG_HEAD, 40. within_gate is a literal, not
// computed from p99_ms and gate_ms, so it must be changed by hand if 41.7 or 100 is edited past
// the other.
Json view_summary() {
    return {
        {"attestation",
         {{"seq", LOG_HEAD},
          {"refs_hash", digest_hex("velto-refs", 32)},
          {"signed_by", "ops/agent"},
          {"key_id", "ed25519:ops-agent-7"},
          {"signature", digest_hex("velto-refs-signature", 64)}}},
        {"t3_concentration", {{"window_ops", 500}, {"top_reviewer", "lena"}, {"top_reviewer_share", 0.31}}},
        {"t4_newcomer_harm", {{"window_ops", 500}, {"newcomer_changes", 4}, {"reverted", 0}}},
        {"growth", {{"entries", LOG_HEAD}, {"bytes", 61'440}, {"entries_last_hour", 12}}},
        {"build", {{"commit", "da4b9237bacccdf19c0760cab7aec4a8359010b0"}, {"dirty", false}}},
        {"decision_latency", {{"p50_ms", 3.2}, {"p99_ms", 41.7}, {"gate_ms", 100}, {"within_gate", true}}},
    };
}

}  // namespace velto_node::sample
