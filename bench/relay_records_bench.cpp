// The hot path of every key list: a 100-key page read strictly and filtered by the key rules.
#include <benchmark/benchmark.h>

#include "base/json.hpp"
#include "relay/records.hpp"

namespace {

std::string key_page_text(int keys) {
  tarnwick::ordered_json items = tarnwick::ordered_json::array();
  for (int i = 1; i <= keys; ++i) {
    items.push_back(
        {{"id", i},
         {"key", "sk-bench-" + std::to_string(i * 7919)},
         {"name", "key " + std::to_string(i)},
         {"group_id", 1 + i % 2},
         {"status", i % 5 ? "active" : "inactive"},
         {"expires_at", i % 3 ? nullptr : tarnwick::ordered_json("2030-01-01T00:00:00Z")},
         {"quota", 100},
         {"quota_used", i},
         {"created_at", "2026-01-01T00:00:00Z"}});
  }
  tarnwick::ordered_json envelope = {
      {"code", 0}, {"message", "ok"}, {"data", {{"items", items}, {"pages", 1}}}};
  return envelope.dump();
}

void BM_DecodeKeyPage(benchmark::State& state) {
  const std::string text = key_page_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto body = tarnwick::parse_json_strict(text);
    auto page = tarnwick::decode_key_page((*body)["data"]);
    int usable = 0;
    for (const auto& key : page->items) usable += tarnwick::key_usable_for_group(key, 1);
    benchmark::DoNotOptimize(usable);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeKeyPage)->Arg(10)->Arg(100);

// The baseline: the same text through nlohmann's own parser, without the strict reader, the
// record decoding or the key rules.
void BM_ParseKeyPageOnly(benchmark::State& state) {
  const std::string text = key_page_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto body = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseKeyPageOnly)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
