// JSON text and the observable document against baselines doing the same
// work in the same binary:
//  - parse (the tree freed with the clock stopped), parse and free, and write
//    of a tree of objects and strings, against RapidJSON parsing the same
//    text into its document (and freeing it) and writing that document back;
//    at 16 KiB, which stays in the processor's caches as the system's
//    configuration trees and web API replies do, and at 1 MiB, which does
//    not;
//  - a document set told to 100 subscribers, against a std::map set followed
//    by 100 std::function calls.
// After the runs a table gives our median time as a ratio of the baseline's
// (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "json/dom.h"
#include "json/element.h"
#include "json/typed_value.h"
#include "ratio_reporter.h"

namespace {

using qorjson::element;

// The sizes of compact text the text benchmarks run at.
constexpr long text_sizes[] = {16 << 10, 1 << 20};

// Records of a few short and long strings and a nested object each, under
// keys in order, until the compact text reaches `tree_bytes`. A few texts
// are not ASCII, so the text carries escapes as well.
element make_tree(std::size_t tree_bytes) {
  element root;
  element::object_type& records = root.make_object();
  std::size_t size = 2;  // the braces
  for (int i = 0; size < tree_bytes; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "r%06d", i);
    element& record = records[key];
    record.get("name").make_string() = "user-" + std::to_string(i * 7919 % 100000);
    record.get("title").make_string() = std::string(8 + i % 40, static_cast<char>('a' + i % 26));
    record.get("city").make_string() = i % 16 == 0 ? "Z\xC3\xBCrich" : "Bern";
    record.get("tags.kind").make_string() = i % 3 == 0 ? "desk" : "customer";
    record.get("tags.note").make_string() = "remote support session note " + std::to_string(i);
    size += record.to_javascript().size() + std::string(key).size() + 4;  // quotes, ':' and ','
  }
  return root;
}

// The text of the benchmark's size argument, made once per size.
const std::string& tree_text(const benchmark::State& state) {
  static std::map<long, std::string> texts;
  std::string& text = texts[state.range(0)];
  if (text.empty()) text = make_tree(static_cast<std::size_t>(state.range(0))).to_javascript();
  return text;
}

// Parsing alone: each tree is freed with the clock stopped.
void parse_qorjson(benchmark::State& state) {
  const std::string& text = tree_text(state);
  for (auto _ : state) {
    element out;
    element::parse_json(out, text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out.destroy_();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_rapidjson(benchmark::State& state) {
  const std::string& text = tree_text(state);
  for (auto _ : state) {
    auto doc = std::make_unique<rapidjson::Document>();
    doc->Parse(text.data(), text.size());
    if (doc->HasParseError()) state.SkipWithError("RapidJSON cannot parse the text");
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Parsing and freeing the tree, as a caller that reads a text and drops
// the tree pays.
void parse_free_qorjson(benchmark::State& state) {
  const std::string& text = tree_text(state);
  for (auto _ : state) {
    element out;
    element::parse_json(out, text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_free_rapidjson(benchmark::State& state) {
  const std::string& text = tree_text(state);
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_qorjson(benchmark::State& state) {
  const std::string& text = tree_text(state);
  element tree;
  element::parse_json(tree, text.data(), static_cast<int>(text.size()));
  for (auto _ : state) {
    std::string out = tree.to_javascript();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_rapidjson(benchmark::State& state) {
  const std::string& text = tree_text(state);
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    std::string out(buffer.GetString(), buffer.GetSize());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr int subscribers = 100;

class counting_sink : public virtual vopa::refc_obj_class, public qorjson::i_dom_notify_sink {
 public:
  void notify(const std::vector<qorjson::modify>& changes) override {
    m_records += changes.size();
    benchmark::DoNotOptimize(m_records);
  }

 private:
  std::size_t m_records = 0;
};

// Values of the same length, so no run gets cheaper strings than another.
std::string value_of(long i) { return "state-" + std::to_string(100000 + i % 100000); }

void dom_set_qorjson(benchmark::State& state) {
  const vopa::refc_obj<qorjson::i_dom> dom = qorjson::create_dom(element());
  for (int i = 0; i < subscribers; ++i)
    dom->subscribe("session.status", vopa::refc_obj<counting_sink>(new counting_sink), false);
  long i = 0;
  for (auto _ : state) dom->set_string("session.status.value", value_of(i++));
  state.SetItemsProcessed(state.iterations());
}

void dom_set_map_function(benchmark::State& state) {
  std::map<std::string, std::string> tree;
  std::vector<std::function<void(const std::string&, const std::string&)>> listeners;
  std::size_t records = 0;
  for (int i = 0; i < subscribers; ++i)
    listeners.emplace_back([&records](const std::string& path, const std::string& value) {
      records += path.size() + value.size() > 0 ? 1 : 0;
      benchmark::DoNotOptimize(records);
    });
  long i = 0;
  for (auto _ : state) {
    const std::string path = "session.status.value";
    const std::string value = value_of(i++);
    tree[path] = value;
    for (const auto& listener : listeners) listener(path, value);
  }
  state.SetItemsProcessed(state.iterations());
}

// Each benchmark runs ten times; the ratios compare the medians of the runs,
// which a busy machine disturbs least.
constexpr int repetitions = 10;

benchmark::internal::Benchmark* add(const char* name, void (*fn)(benchmark::State&),
                                    benchmark::TimeUnit unit) {
  return benchmark::RegisterBenchmark(name, fn)
      ->Unit(unit)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true);
}

// A text benchmark at every text size.
void add_text(const char* name, void (*fn)(benchmark::State&)) {
  benchmark::internal::Benchmark* b = add(name, fn, benchmark::kMicrosecond);
  for (long size : text_sizes) b->Arg(size);
}

// Prints our time against each baseline's, by the medians of the runs.
void print_ratios(const ratio_reporter& reporter) {
  std::printf("\n%-10s %-14s %10s %10s\n", "work", "baseline", "text size", "ratio");
  const std::pair<const char*, const char*> text_pairs[] = {
      {"parse", "rapidjson"}, {"parse_free", "rapidjson"}, {"write", "rapidjson"}};
  for (const auto& [work, baseline] : text_pairs) {
    for (long size : text_sizes) {
      const std::string arg = "/" + std::to_string(size);
      const double ratio = reporter.ratio(std::string(work) + "/qorjson" + arg,
                                          std::string(work) + "/" + baseline + arg);
      if (ratio > 0) std::printf("%-10s %-14s %10ld %10.3f\n", work, baseline, size, ratio);
    }
  }
  const double ratio = reporter.ratio("dom_set/qorjson", "dom_set/map_function");
  if (ratio > 0) std::printf("%-10s %-14s %10s %10.3f\n", "dom_set", "map_function", "", ratio);
}

}  // namespace

int main(int argc, char** argv) {
  // The byte buffers run on the implementation that start-up installs.
  static vopa::init runtime(nullptr);

  add_text("parse/qorjson", parse_qorjson);
  add_text("parse/rapidjson", parse_rapidjson);
  add_text("parse_free/qorjson", parse_free_qorjson);
  add_text("parse_free/rapidjson", parse_free_rapidjson);
  add_text("write/qorjson", write_qorjson);
  add_text("write/rapidjson", write_rapidjson);
  add("dom_set/qorjson", dom_set_qorjson, benchmark::kMicrosecond);
  add("dom_set/map_function", dom_set_map_function, benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
