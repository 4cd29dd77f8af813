/*
 * Supplies the catalogue text for the a365 verbs as a JSON array built into the program. The text
 * follows a sign-in from configuration through OAuth start, polling, cancel, refresh and logout,
 * then the GraphQL, upload and library calls that use the stored token. Each entry has the same
 * nine keys, from name to pitfalls, and the verbs are tied together only by text: related holds
 * bare names, while hints mostly spell them with the zeziru_ prefix. Nothing here runs a verb or
 * keeps state, so a change in a verb's arguments, error codes or timeouts has to be copied here by
 * hand.
 */
#include "verbs/catalogue_data.hpp"

namespace verbs::catalogue {

// The Zeziru 365 workspace lane.
// One raw literal per entry, joined by the compiler into one JSON array, so no
// single literal comes near the 16 KB literal limit of the Windows compiler.
std::string_view a365_entries() {
  // The json delimiter is needed because the text itself contains a closing parenthesis followed
  // by a quote, as in "string (error)", which would end a plain R"( literal early. Commas between
  // entries sit inside the literals: each entry but the last ends with "}," before its )json", and
  // the last ends with "}" and "]", so a verb appended at the end must first give its predecessor
  // a comma. timeoutSeconds and an input named timeout can differ: a365_oauth_begin lists 30 for
  // the call but 300 for the consent wait, which goes on after the URL is returned.
  return R"json([
  {
    "name": "a365_configure",
    "timeoutSeconds": 15,
    "summary": "Store the Zeziru 365 workspace domain and, optionally, a Bearer token created by hand in the workspace web UI (Admin - Developer). Local-only; tokens never appear in replies.",
    "input": {
      "workspace": "string, e.g. acme.365.zeziru.com (required unless already stored)",
      "token": "string - optional developer token"
    },
    "output": {
      "workspace": "string",
      "hasToken": "bool"
    },
    "example": {
      "workspace": "acme.365.zeziru.com"
    },
    "related": ["a365_status", "a365_oauth_begin", "a365_query"],
    "hint": "Then zeziru_a365_status to prove the token is live. Preferred over a manual token: zeziru_a365_oauth_begin {clientId, workspace}.",
    "pitfalls": [
      "The token is written to a365.json in the bridge cache: zeziru_uninstall deletes it, zeziru_a365_logout removes it.",
      "Never echo a token back to the user or into a log."
    ]
  },
)json" R"json(
  {
    "name": "a365_oauth_begin",
    "timeoutSeconds": 30,
    "summary": "Start the Zeziru 365 OAuth (PKCE + ActionWait) sign-in: the bridge starts listening FIRST, then returns the authorize URL for the user's browser. Works with Zeziru closed.",
    "input": {
      "clientId": "string - an Zeziru-issued public OAuth client id (or the stored one)",
      "workspace": "string, e.g. acme.365.zeziru.com (or the stored one)",
      "selectWorkspace": "strict (default) | optional | none",
      "timeout": "int seconds, default 300 - how long to wait for the consent"
    },
    "output": {
      "status": "waiting",
      "workspace": "string",
      "authorizeUrl": "string"
    },
    "example": {
      "clientId": "<your Zeziru-issued client id>",
      "workspace": "acme.365.zeziru.com"
    },
    "related": ["a365_oauth_status", "a365_oauth_cancel", "a365_status"],
    "hint": "Open authorizeUrl in the user's EXISTING browser only after this returns, then poll zeziru_a365_oauth_status until status is authorized.",
    "pitfalls": [
      "a365_client_id_required: OAuth clients come from Zeziru's Developer Center enrollment. Never reuse a first-party client id.",
      "a365_oauth_in_progress: one flow at a time - zeziru_a365_oauth_cancel the old one first.",
      "The consent page is the human's step; tokens never appear in any reply."
    ]
  },
)json" R"json(
  {
    "name": "a365_oauth_status",
    "timeoutSeconds": 10,
    "summary": "State of the OAuth flow started by zeziru_a365_oauth_begin: idle | waiting | authorized | cancelled | error.",
    "input": {},
    "output": {
      "status": "idle | waiting | authorized | cancelled | error",
      "workspace": "string",
      "claims": "object - unverified token claim summary (authorized)",
      "errorCode": "string (error)",
      "error": "string (error)"
    },
    "example": {},
    "related": ["a365_oauth_begin", "a365_oauth_cancel", "a365_library_overview"],
    "hint": "Poll every few seconds while waiting. authorized -> zeziru_a365_library_overview proves the workspace-scoped token. error -> read errorCode, then zeziru_a365_oauth_begin again.",
    "pitfalls": [
      "success is false only for status error; waiting and idle are success:true.",
      "State lives in bridge memory: a bridge restart mid-flow reads idle."
    ]
  },
)json" R"json(
  {
    "name": "a365_oauth_cancel",
    "timeoutSeconds": 10,
    "summary": "Cancel a waiting OAuth flow.",
    "input": {},
    "output": {
      "status": "cancelling | <current status>",
      "alreadyStopped": "bool"
    },
    "example": {},
    "related": ["a365_oauth_begin", "a365_oauth_status"],
    "hint": "Poll zeziru_a365_oauth_status until it reads cancelled, then zeziru_a365_oauth_begin again if wanted.",
    "pitfalls": [
      "The worker notices the cancel between long-polls (up to about 75 s)."
    ]
  },
)json" R"json(
  {
    "name": "a365_refresh",
    "timeoutSeconds": 60,
    "summary": "Exchange the stored refresh token for a new access token (and store a rotated refresh token if one comes back).",
    "input": {},
    "output": {
      "workspace": "string",
      "claims": "object - unverified token claim summary"
    },
    "example": {},
    "related": ["a365_status", "a365_query", "a365_oauth_begin"],
    "hint": "Call when zeziru_a365_query answers a365_graphql_http 401 or zeziru_a365_status shows tokenLive:false, then retry.",
    "pitfalls": [
      "a365_refresh_not_configured = no OAuth grant stored (a manual developer token cannot be refreshed).",
      "a365_refresh_failed usually means the grant was revoked: zeziru_a365_oauth_begin again."
    ]
  },
)json" R"json(
  {
    "name": "a365_logout",
    "timeoutSeconds": 60,
    "summary": "Revoke the refresh grant at Zeziru and remove every cached OAuth token. Workspace and client id stay configured.",
    "input": {},
    "output": {
      "revoked": "bool - a remote revocation happened",
      "workspace": "string"
    },
    "example": {},
    "related": ["a365_status", "a365_oauth_begin", "uninstall"],
    "hint": "zeziru_a365_status afterwards should read hasToken:false. Sign in again with zeziru_a365_oauth_begin.",
    "pitfalls": [
      "If the remote revocation fails (a365_revoke_failed / a365_network_error) the LOCAL tokens are kept on purpose: retry.",
      "Only the Zeziru 365 API grant ends: Zeziru Designer itself stays signed in."
    ]
  },
)json" R"json(
  {
    "name": "a365_status",
    "timeoutSeconds": 60,
    "summary": "Is the Zeziru 365 lane configured, is there a token, and is it LIVE (probed with a one-row GraphQL query)?",
    "input": {},
    "output": {
      "configured": "bool",
      "workspace": "string | null",
      "hasToken": "bool",
      "hasRefreshToken": "bool",
      "clientConfigured": "bool",
      "endpoint": "string - the GraphQL URL",
      "tokenLive": "bool",
      "probe": "object - probe data or error"
    },
    "example": {},
    "related": ["a365_oauth_begin", "a365_refresh", "a365_query", "a365_configure"],
    "hint": "hasToken:false -> zeziru_a365_oauth_begin (or zeziru_a365_configure {token}). tokenLive:false with hasRefreshToken -> zeziru_a365_refresh. Live -> zeziru_a365_library_overview / zeziru_a365_query.",
    "pitfalls": [
      "The lane does not need Zeziru Designer: it works while X2.exe is closed."
    ]
  },
)json" R"json(
  {
    "name": "a365_query",
    "timeoutSeconds": 60,
    "summary": "Run one GraphQL query or mutation against the workspace's GraphQL gateway (https://<workspace>/svc/napi/gateway/graphql/) with the stored token.",
    "input": {
      "query": "string - GraphQL (required)",
      "variables": "object",
      "timeout": "int seconds, default 60"
    },
    "output": {
      "data": "object | null",
      "errors": "[..] | null"
    },
    "example": {
      "query": "{ desProjects(first: 10) { nodes { name } } }"
    },
    "related": ["a365_library_schema", "a365_library_overview", "a365_refresh", "a365_files_upload"],
    "hint": "Discover fields first with zeziru_a365_library_schema or the workspace's schema explorer (https://<workspace>/api/voyager). a365_graphql_http / a365_network_error -> zeziru_a365_status, then zeziru_a365_refresh.",
    "pitfalls": [
      "success is false whenever the reply carries errors[], even with partial data.",
      "Mutations change the user's shared workspace for everyone: know the rollback/delete mutation before running one.",
      "a365_not_configured = no workspace or token stored."
    ]
  },
)json" R"json(
  {
    "name": "a365_files_upload",
    "timeoutSeconds": 120,
    "summary": "Upload one local file to the workspace's Files Service and get a temporary opaque file id to pass to a library mutation.",
    "input": {
      "filePath": "path on THIS machine (required)",
      "maxBytes": "int, default 104857600 (100 MB)",
      "timeout": "int seconds, default 120"
    },
    "output": {
      "fileId": "string - opaque",
      "expiresAfterHoursInactive": "24"
    },
    "example": {
      "filePath": "C:/lib/Ovix_ToF.SchLib"
    },
    "related": ["a365_query", "a365_library_schema"],
    "hint": "Pass fileId straight into the matching mutation via zeziru_a365_query {query, variables}. Do not parse or persist it.",
    "pitfalls": [
      "a365_file_not_found: the path must be on the bridge's machine - stage it with send_files.",
      "The id expires after 24 h of inactivity."
    ]
  },
)json" R"json(
  {
    "name": "a365_library_overview",
    "timeoutSeconds": 60,
    "summary": "One fixed read-only query: the workspace library's name, description, update time, component ids/names and footprint/symbol totals.",
    "input": {},
    "output": {
      "data": "{desLibrary: {name, description, updatedAt, components: {nodes: [{id, name}]}, footprints: {totalCount}, symbols: {totalCount}}}",
      "errors": "[..] | null"
    },
    "example": {},
    "related": ["a365_status", "a365_library_schema", "a365_query"],
    "hint": "The proof that a fresh OAuth token is workspace-scoped. Then zeziru_a365_library_schema before attempting any mutation.",
    "pitfalls": [
      "Same error codes as zeziru_a365_query (a365_not_configured, a365_graphql_http, a365_network_error)."
    ]
  },
)json" R"json(
  {
    "name": "a365_library_schema",
    "timeoutSeconds": 60,
    "summary": "Read-only schema map: the GraphQL queries and mutations whose names mention lib, component, symbol, footprint, part or datasheet, with mutation argument types.",
    "input": {
      "timeout": "int seconds, default 60"
    },
    "output": {
      "queries": "[{name, description}]",
      "mutations": "[{name, description, args: [{name, type}]}]"
    },
    "example": {},
    "related": ["a365_query", "a365_files_upload", "a365_library_overview"],
    "hint": "Pick the mutation, understand its input types AND its rollback/delete counterpart, upload inputs with zeziru_a365_files_upload, then zeziru_a365_query.",
    "pitfalls": [
      "The lists come from a name filter over introspection: a relevant field named differently is not listed. The full schema is in the workspace's schema explorer (https://<workspace>/api/voyager)."
    ]
  }
])json";
}

}  // namespace verbs::catalogue
