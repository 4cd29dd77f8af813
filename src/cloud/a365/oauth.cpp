// The sign-in: begin prepares the PKCE verifier, the state and the authorize
// URL and starts the thread "zeziru-a365-oauth", which long-polls the wait
// relay with the state, exchanges the code at the token endpoint, stores the
// tokens and records the outcome in the process-wide flow record.
#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "base/clocks/clocks.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"

namespace a365 {
namespace {

using nlohmann::json;

// Used when `timeout` is absent or cannot be read as an unsigned number.
constexpr std::uint64_t kDefaultFlowSecs = 300;
// The limit of one long poll. The cancel flag and the deadline are looked at only between polls,
// so either may take effect up to 75 s late: a 300 s flow whose last poll starts at second 299 can
// end near second 374.
constexpr std::uint64_t kRelayWaitSecs = 75;
constexpr std::uint64_t kExchangeSecs = 60;
constexpr std::string_view kExampleWorkspace = "acme.365.zeziru.com";

// Guards `g_flow`. The cancel flag is written under it too, so that flag and record change
// together; the flag is atomic because the waiting thread reads it without the lock.
std::mutex g_flow_mutex;
// Empty until the first begin, and again after a test reset; readers report that as "idle".
std::optional<json> g_flow;
std::atomic<bool> g_cancel{false};

std::mutex g_starter_mutex;
ThreadStarter g_starter;

// Drops the fraction: 1700000000.9 gives 1700000000. A clock at or before the epoch gives 0, since
// converting a negative double to an unsigned type is undefined.
std::uint64_t now_whole_secs() {
  const double now = support::now_unix_secs();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// The record of a failed flow. Its status is no longer "waiting", so a new begin is accepted
// afterwards.
json error_record(std::string_view code, std::string_view text) {
  return {{"error", text}, {"errorCode", code}, {"status", "error"}};
}

// Takes the record as an argument and does not lock, so that callers already holding
// `g_flow_mutex` can use it. A record with an empty status text counts as idle.
std::string flow_status_of(const std::optional<json>& record) {
  if (!record) return "idle";
  const std::string status = support::text_member(*record, "status");
  return status.empty() ? "idle" : status;
}

// The monotonic deadline `secs` from now; a time-out too large for the clock
// never overflows it: the flow then waits without a deadline of its own.
clocks::Steady::time_point deadline_after(std::uint64_t secs) {
  const auto now = clocks::now();
  // The whole seconds left before the clock's largest value. Below that bound the cast to a signed
  // count is exact and the sum cannot overflow: 300 gives now + 300 s, while 18446744073709551615
  // gives the maximum.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(clocks::Steady::time_point::max() - now).count();
  if (secs >= static_cast<std::uint64_t>(room)) return clocks::Steady::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(secs));
}

// Prefers the authority's error code to the HTTP status: status 400 with {"error":
// "invalid_grant"} reads "Token exchange failed (invalid_grant).", without an error text "Token
// exchange failed (400).".
std::string exchange_failure_text(const HttpReply& reply) {
  const std::string error = support::text_member(reply.json, "error");
  return fmt::format("Token exchange failed ({}).", error.empty() ? std::to_string(reply.status) : error);
}

// Returns a copy, so the starter lock is released before the caller runs the starter.
ThreadStarter current_starter() {
  std::lock_guard lock(g_starter_mutex);
  if (g_starter) return g_starter;
  return [](std::function<void()> body) { return trace::spawn_thread("zeziru-a365-oauth", 0, std::move(body)); };
}

}  // namespace

json oauth_flow_status() {
  std::lock_guard lock(g_flow_mutex);
  return g_flow ? *g_flow : json{{"status", "idle"}};
}

// Replaces the whole record, so no member of an earlier state lingers. It takes `g_flow_mutex`,
// which is not recursive: never call it with that lock held.
void set_oauth_flow(json record) {
  std::lock_guard lock(g_flow_mutex);
  g_flow = std::move(record);
}

void set_thread_starter_for_tests(ThreadStarter starter) {
  std::lock_guard lock(g_starter_mutex);
  g_starter = std::move(starter);
}

void reset_oauth_flow_for_tests() {
  std::lock_guard lock(g_flow_mutex);
  g_flow.reset();
  g_cancel.store(false);
}

// Every return below first writes a final record. Keep that when adding an exit: a record left at
// "waiting" would make begin refuse each later sign-in. The arguments are taken by value because
// the thread outlives the begin call that started it.
void await_authorization(std::string client_id, std::string workspace, std::string state, std::string verifier,
                         std::uint64_t timeout_secs) {
  const auto deadline = deadline_after(timeout_secs);
  for (;;) {
    // Tested before the deadline, so a cancelled flow ends as cancelled even when its time is also
    // up. The flag stays raised here; the next begin lowers it.
    if (g_cancel.load()) {
      set_oauth_flow({{"status", "cancelled"}});
      return;
    }
    // A time-out of 0 ends here, before the first poll is sent.
    if (clocks::now() >= deadline) {
      set_oauth_flow(error_record("a365_oauth_timeout", "Timed out waiting for Zeziru sign-in."));
      return;
    }
    // The relay is asked by the state value, which is also what the answer must bring back. The
    // request body refers to this object by pointer, so it has to live until the call returns.
    const json wait_body = {{"token", state}};
    const auto waited = send_http({relay_origin() + "/await", {}, kRelayWaitSecs}, HttpBody::of_json(wait_body));
    // No answer at all ends the flow; only a 408 leads to another poll.
    if (!waited) {
      set_oauth_flow(error_record("a365_network_error", waited.error()));
      return;
    }
    // The poll ran out before the user finished. The next round checks cancel and deadline again
    // before it asks once more.
    if (waited->status == 408) continue;
    if (waited->status == 410) {
      set_oauth_flow(error_record("a365_actionwait_gone", "ActionWait token was consumed or superseded."));
      return;
    }
    if (waited->status != 200) {
      set_oauth_flow(error_record("a365_actionwait_http", fmt::format("ActionWait returned HTTP {}.", waited->status)));
      return;
    }
    // The expected answer is {"data": {"code": "...", "state": "..."}}; an empty text for either
    // is treated like a missing one.
    const json data = support::member_or_null(waited->json, "data");
    const std::string code = support::text_member(data, "code");
    const std::string received_state = support::text_member(data, "state");
    if (code.empty() || received_state.empty()) {
      set_oauth_flow(error_record("a365_actionwait_shape", "ActionWait response omitted code or state."));
      return;
    }
    // Compared before the code is used: a code that arrives with another state does not belong to
    // this sign-in, so it is dropped without being sent to the token endpoint.
    if (received_state != state) {
      set_oauth_flow(error_record("a365_state_mismatch", "OAuth state mismatch; authorization was rejected."));
      return;
    }
    // The verifier leaves the process only here. The authorize URL carried its S256 challenge,
    // which lets the authority tie the code to this flow. OAuth also requires `redirect_uri` to
    // equal the one of the authorize request.
    const auto exchanged = send_http({token_endpoint_url(), {}, kExchangeSecs},
                                     HttpBody::of_form({{"grant_type", "authorization_code"},
                                                        {"code", code},
                                                        {"code_verifier", verifier},
                                                        {"redirect_uri", redirect_uri()},
                                                        {"client_id", client_id}}));
    if (!exchanged) {
      set_oauth_flow(error_record("a365_network_error", exchanged.error()));
      return;
    }
    // Status 200 alone is not enough: a 200 with a page of HTML arrives as {"_raw": text}, has no
    // `access_token` and is reported as "Token exchange failed (200).".
    if (exchanged->status != 200 || !exchanged->json.is_object() || !exchanged->json.contains("access_token")) {
      set_oauth_flow(error_record("a365_token_exchange_failed", exchange_failure_text(*exchanged)));
      return;
    }
    // Checked before anything is stored. One token that is too long refuses the whole answer, so
    // the store keeps its earlier contents.
    if (const auto why = oversized_token(exchanged->json)) {
      set_oauth_flow(error_record("a365_token_exchange_failed", "The token exchange was refused: " + *why + "."));
      return;
    }
    const std::string access = support::text_member(exchanged->json, "access_token");
    // An iterator into `exchanged`, which is const and outlives the store change below, so it
    // stays valid inside the lambda.
    const auto refresh_it = exchanged->json.find("refresh_token");
    const auto expires_in = support::int_value(support::member_or_null(exchanged->json, "expires_in"));
    // The change works on a fresh load, so members not named here survive. Both exchanges are
    // finished by now, which keeps network waits out of the store lock.
    const auto saved = change_store([&](json& store) {
      store["workspace"] = workspace;
      store["clientId"] = client_id;
      // The same text goes under both names: `stored_token` looks at "token" first and at
      // "accessToken" only when "token" is absent or null.
      store["token"] = access;
      store["accessToken"] = access;
      // An answer without a refresh token as text leaves the stored one in place.
      if (refresh_it != exchanged->json.end() && refresh_it->is_string()) store["refreshToken"] = *refresh_it;
      store["tokenEndpoint"] = token_endpoint_url();
      // A lifetime becomes an absolute time: 1700000000 + 3600 = 1700003600. Without a readable
      // `expires_in` the token counts as expiring at this very second.
      store["expiresAt"] = static_cast<std::int64_t>(now_whole_secs()) + expires_in.value_or(0);
      return true;
    });
    if (!saved) {
      set_oauth_flow(error_record("a365_store_write_failed",
                                  "The tokens could not be written to the token store: " + saved.error()));
      return;
    }
    // Written only after the save succeeded, so "authorized" means the tokens are in the store.
    // The record holds claims and not the token, because the status verb hands it out as it is.
    set_oauth_flow({{"claims", jwt_claims(access)}, {"status", "authorized"}, {"workspace", workspace}});
    return;
  }
}

// Checks the arguments, publishes the waiting record and only then starts the thread, so the
// thread's final record always comes after the waiting one.
json oauth_begin(const json& args) {
  const json store = load_store();
  const json no_args = json::object();
  const json& a = args.is_object() ? args : no_args;

  std::string client_id;
  // A key that is present decides, even when its value is no text: {"clientId": null} leaves the
  // ID empty and is refused below, although the store may hold one. Only an absent key falls back
  // to the store.
  if (const auto it = a.find("clientId"); it != a.end()) {
    if (it->is_string()) client_id = std::string(support::trim_unicode(it->get_ref<const std::string&>()));
  } else {
    client_id = std::string(support::trim_unicode(support::text_member(store, "clientId")));
  }
  std::string workspace;
  // The same rule as for the client ID, but the text is not trimmed.
  if (const auto it = a.find("workspace"); it != a.end()) {
    if (it->is_string()) workspace = it->get<std::string>();
  } else {
    workspace = support::text_member(store, "workspace");
  }
  std::string mode = "strict";
  if (const auto it = a.find("selectWorkspace"); it != a.end() && it->is_string()) mode = it->get<std::string>();

  if (workspace.empty()) {
    return {{"success", false},
            {"errorCode", "a365_workspace_required"},
            {"error", fmt::format("workspace is required, e.g. {}", kExampleWorkspace)}};
  }
  if (client_id.empty()) {
    return {{"success", false},
            {"errorCode", "a365_client_id_required"},
            {"error", "An Zeziru-issued OAuth client ID is required."},
            {"_hint", "Zeziru OAuth clients are issued through Developer Center enrollment; do not reuse a first-party "
                      "client ID."}};
  }
  const json in_progress = {{"success", false},
                            {"errorCode", "a365_oauth_in_progress"},
                            {"_hint", "zeziru_a365_oauth_status; cancel the old flow before starting another."}};
  // An early refusal that saves the random draws; the binding test is repeated under the lock
  // further down.
  if (flow_status_of(oauth_flow_status()) == "waiting") return in_progress;
  if (mode != "none" && mode != "strict" && mode != "optional") {
    return {{"success", false},
            {"errorCode", "a365_bad_workspace_selection"},
            {"error", "selectWorkspace must be none, strict, or optional."}};
  }
  const auto verifier_bytes = random_bytes(32);
  // When the first draw failed, its error is copied and no second draw is tried.
  const auto state_bytes = verifier_bytes ? random_bytes(16) : verifier_bytes;
  if (!verifier_bytes || !state_bytes) {
    const std::string why = !verifier_bytes ? verifier_bytes.error() : state_bytes.error();
    return {{"success", false}, {"errorCode", "a365_entropy"}, {"error", why}};
  }
  // 32 bytes encode to 43 characters, the shortest verifier PKCE allows; fewer bytes would make it
  // too short.
  std::string verifier = base64url_encode(*verifier_bytes);
  std::string state = state_uuid(*state_bytes);
  // Built while verifier and state are still here: both are moved into the thread's closure later.
  const std::string url = authorize_url(client_id, s256_challenge(verifier), state, mode);

  std::uint64_t timeout = kDefaultFlowSecs;
  if (const auto it = a.find("timeout"); it != a.end()) timeout = support::uint_value(*it).value_or(kDefaultFlowSecs);

  // The test for a waiting flow and the write of the new one are one step, so
  // two begins arriving together never both start a flow.
  {
    std::lock_guard lock(g_flow_mutex);
    // Reads `g_flow` directly, since `oauth_flow_status` would lock the same mutex again.
    if (flow_status_of(g_flow) == "waiting") return in_progress;
    // Lowers a flag left by an earlier cancelled flow, which would otherwise end the new one in
    // its first round.
    g_cancel.exchange(false);
    g_flow = json{{"expiresInSec", timeout},
                  {"startedAt", now_whole_secs()},
                  {"status", "waiting"},
                  {"workspace", workspace}};
  }
  // Runs after the lock is released, because the body takes that lock to record its outcome.
  // `workspace` is copied into the closure, as the reply below still needs it.
  const auto started = current_starter()(
      [client_id, workspace, state = std::move(state), verifier = std::move(verifier), timeout]() mutable {
        await_authorization(std::move(client_id), std::move(workspace), std::move(state), std::move(verifier), timeout);
      });
  if (!started) {
    // Nobody would ever end a waiting record: the flow ends here, as failed.
    json failed = error_record("a365_thread_failed", "The sign-in could not start its waiting thread: " + started.error());
    // The flow record keeps "status"; the reply built from the same object drops it and carries
    // `success` instead.
    set_oauth_flow(failed);
    failed["success"] = false;
    failed.erase("status");
    return failed;
  }
  return {{"success", true},
          {"status", "waiting"},
          {"workspace", workspace},
          {"authorizeUrl", url},
          {"_hint", "ActionWait is listening now. Open authorizeUrl in the user's existing browser, then poll "
                    "zeziru_a365_oauth_status. Tokens never appear in verb output."}};
}

json oauth_status_reply() {
  json reply = oauth_flow_status();
  const std::string status = support::text_member(reply, "status");
  // Only "error" counts as a failure; idle, waiting, cancelled and authorized all answer true. The
  // reply is a copy, so these additions never reach the flow record.
  reply["success"] = status != "error";
  if (status == "waiting") {
    reply["_hint"] = "Complete the Zeziru consent page in the browser; ActionWait is already listening.";
  } else if (status == "authorized") {
    reply["_hint"] = "OAuth is live. zeziru_a365_library_overview proves the workspace-scoped token.";
  }
  return reply;
}

json oauth_cancel() {
  // Read and raise under the record's lock, so the flag is never raised for a
  // flow that ended in between (it would cancel the next one at once).
  std::lock_guard lock(g_flow_mutex);
  const std::string status = flow_status_of(g_flow);
  // Cancelling twice, or with no flow running, is no error: the reply names the state found.
  if (status != "waiting") return {{"success", true}, {"alreadyStopped", true}, {"status", status}};
  // Only raises the flag. The record stays "waiting" until the thread has seen it, and begin keeps
  // refusing until then.
  g_cancel.exchange(true);
  return {{"success", true}, {"status", "cancelling"}, {"_hint", "Poll zeziru_a365_oauth_status."}};
}

}  // namespace a365
