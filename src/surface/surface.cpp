// The route table: every node route this program knows, with the tools'
// descriptions and input schemas.

#include "surface/surface.hpp"

namespace velto {
namespace {

// ---------------------------------------------------------------------------
// Tool descriptions, query parameter lists and input schemas, in table order.
// A QueryParams list names the schema's properties in the same order.
// ---------------------------------------------------------------------------

// velto_submit: the rule "channel or workspace" is told in the description,
// not the schema. Model providers refuse a tool whose input schema has anyOf,
// oneOf or allOf at its top level, and the node enforces the rule anyway.

constexpr std::string_view SUBMIT_DESCRIPTION =
    "Submit one signed operation (hex payload, hex signature); `channel` (or its deprecated alias "
    "`workspace`) is required";

// The two names for the channel are both left out of `required`, so a call that gives neither
// still satisfies this schema. A call that gives one is completed by json_body in tool_call.cpp,
// which copies it to the other name before the request is built. The raw string keeps the JSON
// quotes unescaped; a backslash written in it would reach the JSON reader as a backslash, not as a
// C++ escape.
constexpr std::string_view SUBMIT_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "channel": {"type": "string", "description": "Signature-covered attribution channel"},
    "workspace": {"type": "string", "description": "Deprecated v1 alias for channel"},
    "payload_hex": {"type": "string", "description": "Hex-encoded ViewOp payload bytes"},
    "key_id": {"type": "string", "description": "Actor key id"},
    "signature_hex": {"type": "string", "description": "Hex-encoded submission signature"}
  },
  "required": ["payload_hex", "key_id", "signature_hex"]
})json";

// velto_submit_batch: the items are velto_submit's operation, without the
// per-field descriptions of the signed parts. Their anyOf stays: providers
// refuse composition keywords only at the top level of an input schema.

constexpr std::string_view SUBMIT_BATCH_DESCRIPTION =
    "Same, in array order; the primary path for agent workloads (throughput figures live in the "
    "build log, not here, so they cannot go stale)";

// Each item repeats the five members of SUBMIT_SCHEMA as text, so a member added to the single
// operation has to be added here as well. json_body completes the channel names item by item: an
// `ops` of two operations, one with only `channel` and one with only `workspace`, leaves with both
// names in both, in the order given. An `ops` that is not an array is passed through as it came.
constexpr std::string_view SUBMIT_BATCH_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "ops": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "channel": {"type": "string", "description": "Signature-covered attribution channel"},
          "workspace": {"type": "string", "description": "Deprecated v1 alias for channel"},
          "payload_hex": {"type": "string"},
          "key_id": {"type": "string"},
          "signature_hex": {"type": "string"}
        },
        "required": ["payload_hex", "key_id", "signature_hex"],
        "anyOf": [{"required": ["channel"]}, {"required": ["workspace"]}]
      },
      "description": "Signed operations, admitted in array order"
    }
  },
  "required": ["ops"]
})json";

// velto_view

constexpr std::string_view VIEW_DESCRIPTION =
    "The materialized view plus the latest ref-state attestation, durable key bindings, "
    "T2 new-actor review outcomes, T3 concentration, T4 newcomer harm, complete-view growth, "
    "the commit this daemon was built from, and the sequencer's measured decision latency "
    "against the 100 ms gate. "
    "On a node running an ACL you are served your own slice: the repositories your credential "
    "may read, plus reviews you were assigned to; the node-wide sections need a node-wide grant. "
    "A repository missing from the response is one you were not granted, not one that is gone. "
    "Every map-shaped section is bounded: `limit` rows each (200 by default, 1000 at most), "
    "`offset` rows skipped in key order, `<section>_omitted` counting what this page left out, "
    "and `paging.next` naming the request that fetches the rest or being null when there is none";

// query_pairs walks this list and not the caller's arguments, so a property that the schema offers
// but this list lacks would be dropped without an error. Both names are optional: {"offset": 200}
// gives the single pair offset=200, and an empty object gives no pairs at all.
constexpr std::array<std::string_view, 2> VIEW_PARAMS{"limit", "offset"};

// There is no `required` member, which is_required reads as "nothing is required", so both
// arguments may be left out. The bounds are information for the caller: query_pairs checks only
// that a value is a string or an integer, and a `limit` of 5000 passes through it as the text
// 5000. With the default of 200 rows, the second page starts at offset 200 and the third at 400.
constexpr std::string_view VIEW_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "limit": {
      "type": "integer",
      "minimum": 1,
      "maximum": 1000,
      "description": "Rows per section; defaults to 200 and clamps to this range"
    },
    "offset": {
      "type": "integer",
      "minimum": 0,
      "description": "Rows skipped per section, in key order"
    }
  }
})json";

// velto_appeal

constexpr std::string_view APPEAL_DESCRIPTION =
    "Record an appeal for a rejected newcomer attempt; it requests operator adjudication and "
    "never changes privilege";

// The id travels in a JSON body, so it keeps its JSON type: 7 stays the number 7, where a query
// tool would turn it into text. Zero is a valid id by this schema. `required` is there for the
// caller to read; request_payload looks at that list only for query tools, so an absent
// `attempt_id` raises no error there.
constexpr std::string_view APPEAL_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "attempt_id": {
      "type": "integer",
      "minimum": 0,
      "description": "Newcomer attempt id returned with the rejection"
    }
  },
  "required": ["attempt_id"]
})json";

// velto_log

constexpr std::string_view LOG_DESCRIPTION =
    "Ordered log entries, the catch-up and sync primitive. "
    "Absolute `from`: entries evicted from the in-memory window are served from the persisted "
    "log (`source` says which), and a node that cannot reach that far back answers 409 rather "
    "than a page with a hole in it. "
    "Each entry carries its hash, parent and author signature so pages can be chained, replayed "
    "and checked against the chain a second reader holds; SYNC.md is that procedure";

// The size is written out and has to grow with the list. One name too many does not compile, but a
// size that is too large does: the spare element becomes an empty name, which query_pairs would
// then look up among the arguments like the others.
constexpr std::array<std::string_view, 1> LOG_PARAMS{"from"};

// `required` has an effect in this program too, since query_pairs asks is_required about each
// listed name it does not find. A call without `from` therefore ends as a tool error before a
// request is built, while {"from": 0} goes through as the pair from=0. Removing the entry here
// would let a call without a cursor through.
constexpr std::string_view LOG_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "from": {"type": "integer", "minimum": 0, "description": "Absolute sequence cursor"}
  },
  "required": ["from"]
})json";

// velto_workspace: either the plain form (repo and name only) or the exact
// binding with every one of its eight members, never a part of it; told in
// the description for the same reason as velto_submit's rule.

constexpr std::string_view WORKSPACE_DESCRIPTION =
    "Provision a CoW workspace; optional exact base/change binding makes retries idempotent; a "
    "binding gives all of `base`, `owner`, `change`, `idempotency_key`, `channel`, `payload_hex`, "
    "`key_id` and `signature_hex`, a plain request none of them";

// Only the two members of the plain form are required, so a request with just some of the
// binding's members satisfies the schema, and json_body does not look for one either. The
// `channel` here is not mirrored into `workspace`: json_body does that for the two submit paths
// alone, and this tool's arguments become the body unchanged.
constexpr std::string_view WORKSPACE_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "repo": {"type": "string", "description": "Repository name as owner/repo"},
    "name": {"type": "string", "description": "Workspace name"},
    "base": {
      "type": "string",
      "description": "Exact full Git commit oid; advanced requests provide this with owner, change and idempotency_key"
    },
    "owner": {
      "type": "string",
      "description": "Registered signing channel allowed to checkpoint and archive the stable change"
    },
    "change": {"type": "string", "description": "Stable logical change id"},
    "idempotency_key": {"type": "string", "description": "Owner-scoped create retry identity"},
    "channel": {"type": "string", "description": "Owner and signature-covered attribution channel"},
    "payload_hex": {
      "type": "string",
      "description": "Hex-encoded CreateAuthorization for the exact binding"
    },
    "key_id": {"type": "string", "description": "Owner key id"},
    "signature_hex": {"type": "string", "description": "Owner signature over the create authorization"}
  },
  "required": ["repo", "name"]
})json";

// velto_workspace_archive

constexpr std::string_view WORKSPACE_ARCHIVE_DESCRIPTION =
    "Recoverably archive a change-bound workspace and remove it from the active view";

// All eight properties are required, so there is no plain form as there is for creation. `base`
// and `owner`, which creation accepts, are not properties here, and `additionalProperties` rules
// them out: a caller cannot reuse the creation arguments as they are, but has to drop those two
// and sign a new payload.
constexpr std::string_view WORKSPACE_ARCHIVE_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "repo": {"type": "string", "description": "Repository name as owner/repo"},
    "name": {"type": "string", "description": "Workspace name"},
    "change": {"type": "string", "description": "Stable logical change id returned by creation"},
    "idempotency_key": {"type": "string", "description": "Bound create retry identity"},
    "channel": {
      "type": "string",
      "description": "Bound change owner and signature-covered attribution channel"
    },
    "payload_hex": {
      "type": "string",
      "description": "Hex-encoded ArchiveAuthorization naming this exact change, workspace and revision"
    },
    "key_id": {"type": "string", "description": "Owner key id"},
    "signature_hex": {"type": "string", "description": "Hex-encoded owner submission signature"}
  },
  "required": [
    "repo", "name", "change", "idempotency_key", "channel", "payload_hex", "key_id", "signature_hex"
  ]
})json";

// velto_reviews

constexpr std::string_view REVIEWS_DESCRIPTION = "One actor's pending review queue";

// The position in this list decides the order of the pairs, whatever order the caller used:
// {"limit": 50, "reviewer": "a/b"} becomes reviewer=a/b, then limit=50. A new paging argument
// needs an entry here and a property in the schema below.
constexpr std::array<std::string_view, 3> REVIEWS_PARAMS{"reviewer", "limit", "offset"};

// Only `reviewer` is required; without it query_pairs fails, and without the paging arguments it
// just makes fewer pairs. The `limit` and `offset` properties are the same text as in VIEW_SCHEMA,
// written out again, so a change to the paging range has to be made in both places.
constexpr std::string_view REVIEWS_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "reviewer": {"type": "string", "description": "Reviewer channel name"},
    "limit": {
      "type": "integer",
      "minimum": 1,
      "maximum": 1000,
      "description": "Rows per section; defaults to 200 and clamps to this range"
    },
    "offset": {
      "type": "integer",
      "minimum": 0,
      "description": "Rows skipped per section, in key order"
    }
  },
  "required": ["reviewer"]
})json";

// velto_schema: takes no arguments, so its schema has no properties at all.

constexpr std::string_view SCHEMA_DESCRIPTION =
    "This surface, machine-readable and versioned, plus what this particular node will accept "
    "— the description an agent generates a client from (D17)";

// With no properties and no additional ones, the empty object is the one value that fits.
// request_payload keeps the same rule in code for NoArgs and turns down arguments with any member,
// so giving this tool a parameter means changing its row's RouteArgs along with this schema.
constexpr std::string_view SCHEMA_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false
})json";

// velto_search: its limit caps matches at 200, unlike the 1000 rows of the
// paged views.

constexpr std::string_view SEARCH_DESCRIPTION =
    "Search repository contents, file names or commit messages. "
    "Node-wide by default: every repository your credential may read, each at its own HEAD, "
    "which is why `rev` is accepted only alongside a single `repo`. "
    "A repository you were not granted is absent from the results and, asked for by name, "
    "is answered exactly as one that does not exist. "
    "Unindexed -- one `git grep` per repository -- so `limit` bounds what comes back while "
    "`matches` still counts everything found, and `truncated` says which happened. "
    "The same search the browser pages run, so the two cannot disagree about what a match is";

// The rule that `rev` needs a `repo` is not kept by query_pairs, which treats each name on its
// own: {"q": "x", "rev": "main"} gives the two pairs q=x and rev=main. The order matches the
// sample query in the tool's row, though that sample is cut off by base_path and takes no part in
// building the request.
constexpr std::array<std::string_view, 5> SEARCH_PARAMS{"q", "in", "repo", "rev", "limit"};

// `q` is the one argument whose absence query_pairs reports. The `enum` of `in` and the range of
// `limit` are not checked there: any string given for `in` becomes a pair, and so does a `limit`
// of 0. The defaults are described in words only; an argument left out is not filled in, so the
// request simply does not carry it.
constexpr std::string_view SEARCH_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "q": {
      "type": "string",
      "description": "Literal term, not a pattern; matching is case-insensitive"
    },
    "in": {
      "type": "string",
      "enum": ["files", "code", "commits"],
      "description": "What to look through; defaults to code"
    },
    "repo": {
      "type": "string",
      "description": "One repository as owner/name; omit to search every repository you may read"
    },
    "rev": {
      "type": "string",
      "description": "Revision to search, for a single repo= only; defaults to HEAD"
    },
    "limit": {
      "type": "integer",
      "minimum": 1,
      "maximum": 200,
      "description": "Matches returned; defaults to 200. `matches` counts everything found either way"
    }
  },
  "required": ["q"]
})json";

// velto_profile

constexpr std::string_view PROFILE_DESCRIPTION =
    "One actor's standing, counted out of the view you may already see: the keys bound to them "
    "and how many ops ago, changes they own, reviews they were assigned and the verdicts they "
    "gave, approvals slashed, checks they reported. "
    "It is a reading of `/api/view` and never a wider one -- two callers with different grants "
    "get different numbers about the same actor, which is the point. "
    "`vouches` names the operator whose graph it is (a vouch is between operators, so "
    "`ops/agent` reads `ops`), who vouches for them and whether each edge points both ways. "
    "D24 wants key age, vouches, scoped grants and bonds against approval inflation; two of the "
    "four are reported here as inputs, because a score would be a weighting of one against the "
    "other that nobody has measured. "
    "Scoped grants exist since D66 and are absent from this reading on purpose: a time-locked "
    "grant lives in the node's authorization files rather than in the log, so nothing counted "
    "out of the view can see one";

// `channel` has no alias in this tool. The copying between `channel` and `workspace` is done for
// JSON bodies of the submit tools, so a call that gives only `workspace` fails here with the
// message that `channel` is missing.
constexpr std::array<std::string_view, 1> PROFILE_PARAMS{"channel"};

// The declared type is narrower than what query_pairs takes: a `channel` given as the integer 42
// is sent as the text 42, while true, null or an array ends in a tool error. A name with a slash,
// such as ops/agent, is put into the pair as it stands.
constexpr std::string_view PROFILE_SCHEMA = R"json({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "channel": {"type": "string", "description": "The name an actor signs as"}
  },
  "required": ["channel"]
})json";

// ---------------------------------------------------------------------------
// Row builders.
// ---------------------------------------------------------------------------

constexpr RouteArgs NO_ARGS{ArgKind::NoArgs};
// `params` keeps its empty default, because the arguments become the body as one value and no list
// picks members out of it. A member that the schema does not name therefore stays in the body,
// unlike in a query tool, where it would be left out.
constexpr RouteArgs JSON_BODY{ArgKind::JsonBody};

// The parameter is a span so that lists of one, two, three or five names fit the same RouteArgs
// type.
constexpr RouteArgs query(std::span<const std::string_view> params) {
    // The span refers to the caller's array and copies nothing. The arrays passed here are
    // constants at namespace scope, which live as long as the program does; a local or temporary
    // array would leave the table pointing at names that no longer exist.
    return RouteArgs{ArgKind::QueryParams, params};
}

// Five of the six parameters are string views, so the compiler accepts two of them swapped. In a
// row they go method, path, name, arguments, description, schema, which is neither the field order
// of SurfaceRoute nor that of McpTool.
constexpr SurfaceRoute tool_route(std::string_view method, std::string_view path,
                                  std::string_view name, RouteArgs args,
                                  std::string_view description, std::string_view schema) {
    // The fields are filled by position, so reordering the members of either struct would quietly
    // change what a row means. The description belongs to the route rather than to the tool, as
    // routes without a tool have one too.
    return SurfaceRoute{McpTool{args, name, schema}, method, path, description};
}

// A route built this way cannot be called through tools/call, even though its method and path are
// known: find_tool_route skips it, and call_tool then answers "Unknown tool". To offer such a
// route, its row has to become a tool_route with a name, a schema and a way to carry arguments.
constexpr SurfaceRoute plain_route(std::string_view method, std::string_view path,
                                   std::string_view description) {
    // The empty optional is the mark of a route that is not offered, so code that goes through the
    // table has to test `tool` before it reads from it.
    return SurfaceRoute{std::nullopt, method, path, description};
}

}  // namespace

// ---------------------------------------------------------------------------
// The table. Rows 0-10 are the tools, in the order tools/list publishes them;
// the rest are node routes this program knows but does not offer.
// ---------------------------------------------------------------------------

constexpr std::array<SurfaceRoute, SURFACE_ROWS> SURFACE{{
    tool_route("POST", "/api/submit", "velto_submit", JSON_BODY,
               SUBMIT_DESCRIPTION, SUBMIT_SCHEMA),
    tool_route("POST", "/api/submit-batch", "velto_submit_batch", JSON_BODY,
               SUBMIT_BATCH_DESCRIPTION, SUBMIT_BATCH_SCHEMA),
    tool_route("GET", "/api/view?limit=N&offset=M", "velto_view", query(VIEW_PARAMS),
               VIEW_DESCRIPTION, VIEW_SCHEMA),
    tool_route("POST", "/api/appeal", "velto_appeal", JSON_BODY,
               APPEAL_DESCRIPTION, APPEAL_SCHEMA),
    tool_route("GET", "/api/log?from=N", "velto_log", query(LOG_PARAMS),
               LOG_DESCRIPTION, LOG_SCHEMA),
    tool_route("POST", "/api/workspace", "velto_workspace", JSON_BODY,
               WORKSPACE_DESCRIPTION, WORKSPACE_SCHEMA),
    tool_route("POST", "/api/workspace/archive", "velto_workspace_archive", JSON_BODY,
               WORKSPACE_ARCHIVE_DESCRIPTION, WORKSPACE_ARCHIVE_SCHEMA),
    tool_route("GET", "/api/reviews?reviewer=X", "velto_reviews", query(REVIEWS_PARAMS),
               REVIEWS_DESCRIPTION, REVIEWS_SCHEMA),
    tool_route("GET", "/api/schema", "velto_schema", NO_ARGS,
               SCHEMA_DESCRIPTION, SCHEMA_SCHEMA),
    tool_route("GET", "/api/search?q=X&in=code&repo=owner/name&rev=R&limit=N", "velto_search",
               query(SEARCH_PARAMS), SEARCH_DESCRIPTION, SEARCH_SCHEMA),
    tool_route("GET", "/api/profile?channel=X", "velto_profile", query(PROFILE_PARAMS),
               PROFILE_DESCRIPTION, PROFILE_SCHEMA),

    plain_route("GET", "/llms.txt",
                "This surface, as text, for an agent that has never seen velto"),
    plain_route("GET", "/sync.md",
                "The sync contract, in full: cursor semantics and how to verify a page's hash "
                "chain and author signatures so a page is replayable and checkable"),
    plain_route("GET", "/api/repos",
                "Which repositories this credential can see, from the filesystem rather than the "
                "view — a repository is not an entity in the view, and `portable::repos` already "
                "answers which ones exist by walking the root. "
                "Narrowed rather than refused, like the other aggregate reads: `narrowed` says "
                "whether an ACL was applied, so \"you can see none\" is distinguishable from "
                "\"there are none\"."),
    plain_route("POST", "/api/repo",
                "Create a repository on a running node, with the `pre-receive` hook that puts its "
                "pushes in the sequencer's order; needs a node-wide write grant, because there is "
                "no repository yet to be scoped to. "
                "Nothing is appended to the log: a repository is not a value in the view, and "
                "which ones exist is answered by the filesystem, as the export already does"),
    plain_route("GET", "/api/ref-agreement",
                "Where the op log and the bare repos disagree about a ref, read-only"),
    plain_route("POST", "/api/accounts/invite",
                "Mint a single-use, expiring invite for a new account and the grants it will "
                "hold; needs a node-wide write grant, and can never issue one. "
                "A grant may carry its own deadline, `owner/repo write until=<unix seconds>` "
                "(D66); the invite's expiry bounds redemption, never what redemption hands over"),
    plain_route("POST", "/api/accounts/redeem",
                "Redeem an invite — presented as the credential — for a token, once, and register "
                "an ssh key with it"),
    plain_route("POST", "/api/accounts/request/grant",
                "Answer somebody who asked for access (D72): turns their pending request into an "
                "invite under the id and secret they already hold, so the link they were given "
                "starts working with nothing sent"),
    plain_route("POST", "/api/accounts/request/decline",
                "Drop a pending access request. "
                "Their link then says only that it is not valid, the same as a link that never "
                "existed"),
    plain_route("POST", "/api/accounts/revoke",
                "Delete an account: its token stops authenticating on the next request, and its "
                "grants and keys go with it"),
    plain_route("GET", "/api/accounts",
                "Who holds an account, what they were granted, and which invites are outstanding; "
                "never a secret or its hash"),
    plain_route("POST", "/api/git-update", "Internal: the pre-receive hook callback"),
    plain_route("POST", "/api/git-abort",
                "Internal: retracts a refused push's already-accepted refs"),
}};

// Walks the table from the top and compares whole names, case included: "velto_log" stops at row
// 4, while "velto_lo" and "Velto_log" run through all 24 rows and find nothing. The result points
// into the table itself, so it stays valid for the whole run and the caller must not free it.
const SurfaceRoute* find_tool_route(std::string_view name) noexcept {
    // The row is taken by reference because its address is returned; with a copy, the pointer
    // would refer to a loop variable that is gone after the return.
    for (const SurfaceRoute& row : SURFACE) {
        // The test of `row.tool` has to come first, since reading through an empty optional is
        // undefined behaviour and the rows after the tools have none.
        if (row.tool && row.tool->name == name) {
            return &row;
        }
    }
    // Null means that no tool has this name, and the caller has to check for it before using the
    // row; call_tool turns it into an INVALID_PARAMS error.
    return nullptr;
}

}  // namespace velto
