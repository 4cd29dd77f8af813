// The service's own cost: one /ping round trip on a kept-alive loopback
// connection, and one dispatch of an unknown verb.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "service/service.hpp"
#include "verbs/verbs.hpp"

namespace {

void BM_DispatchUnknownVerb(benchmark::State& state) {
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : state) benchmark::DoNotOptimize(verbs::dispatch_verb("zeziru_no_such_verb", args));
}
BENCHMARK(BM_DispatchUnknownVerb);

void BM_AnswerCommand(benchmark::State& state) {
  // The front hands the command and its arguments straight to dispatch_verb, so the measured path
  // runs from the request text through the real dispatch.
  const service::Front front = [](std::string_view c, const nlohmann::json& a) { return verbs::dispatch_verb(c, a); };
  for (auto _ : state) benchmark::DoNotOptimize(service::answer_command(R"({"command":"zeziru_cancel_run"})", front));
}
BENCHMARK(BM_AnswerCommand);

void BM_PingRoundTrip(benchmark::State& state) {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  // The server closes a kept-alive connection after this many requests, so a high limit lets the
  // loop reuse one connection.
  server.set_keep_alive_max_count(1000000);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const service::Reply r = service::route(req.method, req.target, {}, {});
    res.status = r.status;
    res.set_content(service::json_text(r.body), "application/json");
    // Handled ends the request here, so no routes need registering on the server.
    return httplib::Server::HandlerResponse::Handled;
  });
  // Binding before the thread starts means the port is known when the client is made.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto r = client.Get("/ping");
    if (!r) state.SkipWithError("ping failed");
  }
  // stop makes listen_after_bind return; without it join would wait for ever, and destroying an
  // unjoined thread ends the process.
  server.stop();
  loop.join();
}
BENCHMARK(BM_PingRoundTrip);

}  // namespace
