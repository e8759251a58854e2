// Engine benchmarks: commands run through the dispatcher as a script would
// run them, on files in a temporary folder (on /dev/shm when it exists).
//
//   cmake -S . -B build-bench -DQBX_BENCH=ON -DQBX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j && build-bench/bench/engine_bench
//   build-bench/bench/engine_bench --benchmark_filter=NullCommand   (the host call)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/host_services.h"
#include "bench_host.h"
#include "library_host.h"

namespace {

std::string tempFolder() {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string t = base + "/qbbench-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  return mkdtemp(buf.data());
}

std::string nameFor(int i) {
  static const char* syllables[] = {"KA", "LO", "MI", "NE", "RU", "SA", "TO", "VI"};
  std::string s;
  for (int k = 0, v = i * 2654435761u % 16777216; k < 6; ++k, v /= 8) s += syllables[v % 8];
  return s;
}

// Table PEOPLE with NAME (C 20) and AGE (N 3); `rows` records written by command 30.
void fillTable(BenchHost& h, const std::string& dir, int rows) {
  h.q({"1"});
  h.q({"33", dir + "/PEOPLE", "2", "NAME,C,20,AGE,N,3,0", "0"});
  for (int i = 0; i < rows; ++i) {
    char age[8];
    std::snprintf(age, sizeof age, "%3d", i % 100);
    h.q({"30", "", "0", "NAME," + nameFor(i) + "\rAGE," + age});
  }
}

void BM_AppendWithTwoIndexes(benchmark::State& state) {
  std::string dir = tempFolder();
  BenchHost h;
  fillTable(h, dir, 0);
  h.q({"31", dir + "/NAMES", "NAME", "0", "0"});
  h.q({"31", dir + "/AGES", "AGE", "0", "0"});
  int i = 0;
  for (auto _ : state) {
    char age[8];
    std::snprintf(age, sizeof age, "%3d", i % 100);
    h.q({"30", "", "0", "NAME," + nameFor(i++) + "\rAGE," + age});
  }
  state.SetItemsProcessed(state.iterations());
  h.q({"2"});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendWithTwoIndexes)->Unit(benchmark::kMicrosecond);

void BM_BuildIndex(benchmark::State& state) {
  std::string dir = tempFolder();
  BenchHost h;
  fillTable(h, dir, static_cast<int>(state.range(0)));
  for (auto _ : state) h.q({"31", dir + "/NAMES", "NAME", "0", "0"});
  state.SetItemsProcessed(state.iterations() * state.range(0));
  h.q({"2"});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildIndex)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SeekAndWalk(benchmark::State& state) {
  std::string dir = tempFolder();
  BenchHost h;
  fillTable(h, dir, 20000);
  h.q({"31", dir + "/NAMES", "NAME", "0", "0"});
  int i = 0;
  for (auto _ : state) {
    h.q({"13", nameFor(i++ % 20000)});
    h.q({"14", "10"});
  }
  state.SetItemsProcessed(state.iterations());
  h.q({"2"});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SeekAndWalk)->Unit(benchmark::kMicrosecond);

void BM_FilteredScan(benchmark::State& state) {
  std::string dir = tempFolder();
  BenchHost h;
  fillTable(h, dir, 20000);
  for (auto _ : state) {
    h.q({"35", "AGE > 97"});
    while (h.q({"14", "1"}) == "0") {
    }
  }
  h.q({"2"});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FilteredScan)->Unit(benchmark::kMillisecond);

// The cost of one command that does next to nothing (36 with no table: the
// session loaded and stored, the flag set, a number replied), inside the
// engine with the smallest host, and through the loaded library's Call as
// the quillbox program makes it.
void BM_NullCommandInEngine(benchmark::State& state) {
  BenchHost h;
  h.q({"1"});
  for (auto _ : state) benchmark::DoNotOptimize(h.q({"36"}));
  h.q({"2"});
}
BENCHMARK(BM_NullCommandInEngine);

void BM_NullCommandThroughCall(benchmark::State& state) {
  std::unique_ptr<qbtool::ScriptHost> host = qbtool::makeLibraryHost(QBX_LIBRARY_PATH, ".");
  host->callQuillbox({qbtool::ScriptValue::ofString("1")});
  std::vector<qbtool::ScriptValue> args = {qbtool::ScriptValue::ofString("36")};
  for (auto _ : state) benchmark::DoNotOptimize(host->callQuillbox(args));
  host->callQuillbox({qbtool::ScriptValue::ofString("2")});
}
BENCHMARK(BM_NullCommandThroughCall);

}  // namespace

BENCHMARK_MAIN();
