// A 64 MiB upload through zeziru_a365_files_upload to the loopback stand-in of
// the workspace's Files Service: read the file, build the multipart body once
// and send it. The target is under 1 s; the reference beside it is the same
// number of bytes posted raw to the same stand-in by a plain HTTP client, so
// the figure shows what the upload adds to the loopback transfer itself.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cloud/a365/a365.hpp"
#include "cloud/cloud.hpp"

namespace {

constexpr std::size_t kBytes = 64ull * 1024 * 1024;

struct Setup {
  standin::cloud::Cloud cloud;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ferrolink-bench-a365-" + std::to_string(::getpid()));
  std::filesystem::path file = dir / "big.bin";
  Setup() {
    std::filesystem::create_directories(dir);
    ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    ::setenv("USERPROFILE", (dir / "profile").c_str(), 1);
    ::setenv("FERROLINK_A365_STANDIN", "1", 1);
    std::string bytes(kBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    cloud.control({{"action", "settings"}, {"developerToken", "bench-token"}});
    a365::configure({{"workspace", cloud.workspace_host()}, {"token", "bench-token"}});
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_Upload64MiB(benchmark::State& state) {
  Setup& s = setup();
  const nlohmann::json args = {{"filePath", s.file.string()}, {"maxBytes", kBytes}};
  for (auto _ : state) {
    const nlohmann::json reply = a365::files_upload(args);
    if (reply.value("success", false) != true) state.SkipWithError(reply.dump().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Upload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The reference: the same bytes posted raw (not multipart) to the stand-in's gateway path.
void BM_ReferenceRawPost64MiB(benchmark::State& state) {
  Setup& s = setup();
  const std::string body(kBytes, 'x');
  httplib::Client client("http://" + s.cloud.workspace_host());
  client.set_read_timeout(60, 0);
  for (auto _ : state) {
    const auto r = client.Post("/svc/napi/gateway/graphql/", body, "application/octet-stream");
    if (!r) state.SkipWithError("no answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_ReferenceRawPost64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
