// Unpacking library bundles: a generated archive of just under 256 MiB with
// 2,000 entries (every other one deflated, the others stored; the content is
// pseudo-random, so the archive is as large as what it unpacks to), and one
// of 125 entries of the same size for comparison. Entries are streamed from
// the archive into their files, so the peak memory does not grow with the
// archive. Targets: the large bundle unpacks in under 5 s, and its
// peakRssGrowthMb stays near 0 (the small one's peak is already reached).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "peak_rss.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::uint64_t kEntryBytes = 134'000;

// One entry's content, made as libzip reads it, so the generator holds no
// entry in memory either.
struct Generated {
  std::uint64_t seed;
  std::uint64_t state = 0;
  std::uint64_t at = 0;
};

zip_int64_t generate(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* g = static_cast<Generated*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      g->state = g->seed * 0x9E3779B97F4A7C15ull + 1;
      g->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t n = std::min<std::uint64_t>(len, kEntryBytes - g->at) & ~std::uint64_t{7};
      auto* out = static_cast<unsigned char*>(data);
      for (std::uint64_t i = 0; i < n; i += 8) {
        g->state ^= g->state << 13;
        g->state ^= g->state >> 7;
        g->state ^= g->state << 17;
        std::memcpy(out + i, &g->state, 8);
      }
      g->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = kEntryBytes;
      st->mtime = 0;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: {
      const int none[2] = {0, 0};
      std::memcpy(data, none, sizeof(none));
      return sizeof(none);
    }
    case ZIP_SOURCE_FREE:
      delete g;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

bool write_bundle(const std::string& path, int entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return false;
  for (int i = 0; i < entries; ++i) {
    zip_source_t* source = zip_source_function(archive, generate, new Generated{static_cast<std::uint64_t>(i) + 1});
    const std::string name = "Bundle/lib" + std::to_string(i / 100) + "/Part" + std::to_string(i) +
                             (i % 2 == 0 ? ".SchLib" : ".PcbLib");
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), i % 2 == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  return zip_close(archive) == 0;
}

struct Fixture {
  TempDir dir;
  Fixture() { setenv("PUBLIC", (dir.path() / "public").c_str(), 1); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_UnpackBundle(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string zip = (fixture().dir.path() / ("bundle-" + std::to_string(entries) + ".zip")).string();
  if (!write_bundle(zip, entries)) {
    state.SkipWithError("the bundle could not be generated");
    return;
  }
  const double archive_mb = static_cast<double>(std::filesystem::file_size(zip)) / (1024.0 * 1024.0);
  const double before = peak_rss_mb();
  std::size_t files = 0;
  for (auto _ : state) {
    const auto unpacked = library::unpack_bundle(zip, "Bench");
    if (!unpacked) {
      state.SkipWithError(unpacked.error().c_str());
      break;
    }
    files = unpacked->symbols.size() + unpacked->footprints.size();
  }
  state.counters["archiveMb"] = archive_mb;
  state.counters["files"] = static_cast<double>(files);
  state.counters["peakRssGrowthMb"] = peak_rss_mb() - before;
  std::filesystem::remove(zip);
}
// The small bundle first, so that the large one's growth is what it adds.
BENCHMARK(BM_UnpackBundle)->Arg(125)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
