// The cluster review window's card pictures: 200 of them, as 8 clusters of 25, from 12-megapixel
// photo-like JPEGs in page cache (every other one stored sideways with orientation 6), each file
// its own path (hard links, so the store keys differ and nothing is shared between cards).
// - Cold store: all 200 built by `_build_card_picture_bg` on a pool of 2 threads into an empty
//   store (open under the pixel cap, shrink-on-load, upright, RGB, Lanczos fit to 280 x 210, WebP
//   store write); beside it two `vipsthumbnail --size 280x210 -o '%s.webp[Q=80]'` processes side
//   by side on the two halves of the same files.
// - Warm store: the same 200 again, every picture a store hit.
// - One 25-card page of the real window (a Tk interpreter on the display; run under xvfb-run):
//   from the first rendering to the last picture shown, with an empty and with a warm store, and
//   one re-rendering of the page with every picture cached. The window's own background scoring
//   runs beside it, as it does for a person.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_photo_jpeg.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/cluster_review/thumbnails/card_picture.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int CLUSTERS = 8;
constexpr int CLUSTER_SIZE = 25;
constexpr int CARDS = CLUSTERS * CLUSTER_SIZE;

struct CardFiles {
  fs::path dir;
  std::vector<std::string> files;
  CardFiles() {
    dir = fs::temp_directory_path() / ("kestrix-bench-cluster-cards-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string& upright = kestrix::bench::bench_jpeg().path();
    const fs::path sideways = dir / "sideways_source.jpg";
    {
      vips::VImage im = vips::VImage::new_from_file(upright.c_str()).copy();
      im.set(VIPS_META_ORIENTATION, 6);
      im.jpegsave(sideways.string().c_str(), vips::VImage::option()->set("Q", 90));
    }
    for (int i = 0; i < CARDS; ++i) {
      const fs::path p = dir / ("card_" + std::to_string(i) + ".jpg");
      fs::create_hard_link(i % 2 == 0 ? fs::path(upright) : sideways, p);
      files.push_back(p.string());
    }
    for (const fs::path& src : {fs::path(upright), sideways}) {
      std::ifstream in(src, std::ios::binary);  // into the page cache
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  ~CardFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const CardFiles& cards() {
  static const CardFiles c;
  return c;
}

void remove_db(const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
}

void build_all(kestrix::PersistentThumbStore& store) {
  kestrix::cluster_review::CardPictureTools tools;
  tools.store = &store;
  kestrix::platform::ThreadPool pool(2, "BenchClusterCards");
  std::vector<kestrix::platform::TaskResult<bool>> results;
  for (const std::string& f : cards().files) {
    results.push_back(pool.submit([&tools, f] {
      auto pic = kestrix::cluster_review::_build_card_picture_bg(f, nullptr, tools);
      return pic && pic->width <= 280 && pic->height <= 210;
    }));
  }
  for (auto& r : results) {
    if (!r.get()) throw std::runtime_error("a card picture failed");
  }
}

void BM_ClusterCards200_ColdStore(benchmark::State& state) {
  const fs::path db = cards().dir / "cold.db";
  for (auto _ : state) {
    state.PauseTiming();
    remove_db(db);
    {
      kestrix::PersistentThumbStore store(db.string());
      state.ResumeTiming();
      build_all(store);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * CARDS);
}

void BM_ClusterCards200_WarmStore(benchmark::State& state) {
  const fs::path db = cards().dir / "warm.db";
  remove_db(db);
  kestrix::PersistentThumbStore store(db.string());
  build_all(store);
  for (auto _ : state) build_all(store);
  state.SetItemsProcessed(state.iterations() * CARDS);
}

void BM_VipsThumbnail280x210_TwoProcessesOf100(benchmark::State& state) {
  const auto& files = cards().files;
  for (auto _ : state) {
    std::vector<std::thread> runs;
    for (int half = 0; half < 2; ++half) {
      runs.emplace_back([&files, half] {
        std::vector<std::string> argv{"vipsthumbnail", "--size", "280x210", "-o", "%s.webp[Q=80]"};
        for (int i = half * CARDS / 2; i < (half + 1) * CARDS / 2; ++i) argv.push_back(files[static_cast<std::size_t>(i)]);
        kestrix::platform::RunOptions options;
        options.timeout = std::chrono::milliseconds(300000);
        const auto r = kestrix::platform::run(argv, options);
        if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("vipsthumbnail failed: " + r.err);
      });
    }
    for (auto& t : runs) t.join();
  }
  state.SetItemsProcessed(state.iterations() * CARDS);
}

// ------------------------------------------------------------------------------ the real window

kestrix::tk::Interp& interp() {
  static kestrix::tk::Interp tk;
  return tk;
}

kestrix::cluster_review::ClusterRecords records() {
  kestrix::cluster_review::ClusterRecords out;
  for (int c = 0; c < CLUSTERS; ++c) {
    auto r = std::make_shared<kestrix::SimilarityCluster>();
    r->cluster_id = "c" + std::to_string(c);
    for (int i = 0; i < CLUSTER_SIZE; ++i) r->items.push_back(cards().files[static_cast<std::size_t>(c * CLUSTER_SIZE + i)]);
    out.push_back(r);
  }
  return out;
}

std::weak_ptr<kestrix::ClusterSimilarityModal> open_window(kestrix::PersistentThumbStore& store) {
  kestrix::ClusterReviewArgs a;
  a.clusters = records();
  a.theme_cfg = kestrix::find_palette("Dark");
  a.thumb_tools.store = &store;
  a.on_finish_callback = [](std::vector<kestrix::ClusterDecision>) {};
  return kestrix::ClusterSimilarityModal::open(interp(), std::move(a));
}

// Runs the event loop until every card of the page shows its picture.
void until_page_shown(const std::weak_ptr<kestrix::ClusterSimilarityModal>& weak) {
  auto& tk = interp();
  for (;;) {
    auto w = weak.lock();
    if (!w) throw std::runtime_error("the window went away");
    if (!w->_redraw_scheduled && w->shared()->thumbs->pending().empty() &&
        w->shared()->thumbs->thumb_cache().size() >= static_cast<std::size_t>(CLUSTER_SIZE)) {
      bool all = w->card_widgets.size() == static_cast<std::size_t>(CLUSTER_SIZE);
      for (const std::string& card : w->card_widgets) all = all && !tk.eval(card + ".img", "cget", "-image").empty();
      if (all) return;
    }
    if (!tk.do_one_event(false)) ::usleep(200);
  }
}

void close_window(const std::weak_ptr<kestrix::ClusterSimilarityModal>& weak) {
  if (auto w = weak.lock()) w->_on_window_close_safe();
  interp().update();
}

void BM_ClusterWindowPage25_ColdStore(benchmark::State& state) {
  const fs::path db = cards().dir / "page_cold.db";
  for (auto _ : state) {
    state.PauseTiming();
    remove_db(db);
    auto store = std::make_unique<kestrix::PersistentThumbStore>(db.string());
    state.ResumeTiming();
    auto w = open_window(*store);
    until_page_shown(w);
    state.PauseTiming();
    close_window(w);
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * CLUSTER_SIZE);
}

void BM_ClusterWindowPage25_WarmStore(benchmark::State& state) {
  const fs::path db = cards().dir / "page_warm.db";
  remove_db(db);
  kestrix::PersistentThumbStore store(db.string());
  build_all(store);
  for (auto _ : state) {
    auto w = open_window(store);
    until_page_shown(w);
    state.PauseTiming();
    close_window(w);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * CLUSTER_SIZE);
}

void BM_ClusterWindowPage25_RerenderAllCached(benchmark::State& state) {
  const fs::path db = cards().dir / "page_rerender.db";
  remove_db(db);
  kestrix::PersistentThumbStore store(db.string());
  auto weak = open_window(store);
  until_page_shown(weak);
  auto w = weak.lock();
  for (auto _ : state) {
    w->_render_current_cluster();
    interp().update();  // the page laid out and drawn
  }
  w.reset();
  close_window(weak);
  state.SetItemsProcessed(state.iterations() * CLUSTER_SIZE);
}

}  // namespace

BENCHMARK(BM_ClusterCards200_ColdStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClusterCards200_WarmStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnail280x210_TwoProcessesOf100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClusterWindowPage25_ColdStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClusterWindowPage25_WarmStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClusterWindowPage25_RerenderAllCached)->Unit(benchmark::kMillisecond)->UseRealTime();
