// The assistant panel's reply area, offscreen. Goal 1: a poll that brings
// 100 new bytes costs at most 3x on a 200 KB reply what it costs on a 2 KB
// reply (both sides alternating, medians compared). Goal 2: while a reply
// streams in at full speed, a key reaches the prompt within 100 ms. Goal 3:
// while a 50 MB reply streams in as fast as a thread can append it, the UI
// thread answers within 100 ms (timed from a second thread) and a key
// within 100 ms, and the peak memory grows by at most 4x the reply. Exits
// non-zero when a goal is missed.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ai/sse.h"
#include "peak_memory.h"
#include "src/ai/panel.h"
#include "src/kit/controls.h"
#include "src/kit/theme.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 41;

// A reply of about `bytes`: prose lines with a SQL block now and then.
std::string reply_of(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    if (i % 25 == 24) {
      out +=
          "```sql\nSELECT c.id, c.name, sum(o.total) FROM customers c JOIN orders o ON "
          "o.customer_id = c.id GROUP BY c.id, c.name;\n```\n";
    } else {
      out += "- Line " + std::to_string(i) + " of the explanation, about the indexes it uses.\n";
    }
  }
  return out;
}

struct Side {
  ai::AiPanel* panel = nullptr;
  core::ai::AiReplyPtr reply;
};

Side make_side(const std::string& text) {
  Side s;
  s.panel = new ai::AiPanel(ai::AiTabLink{});
  s.panel->resize(1100, 420);
  s.panel->show();
  s.reply = std::make_shared<core::ai::AiReply>("bench");
  core::ai::ai_reply_append(*s.reply, text);
  s.panel->watch_reply(s.reply);
  s.panel->poll_reply();
  QApplication::processEvents();
  return s;
}

// One poll that brings 100 bytes, with the layout and paint it causes.
double one_poll_us(Side& s, int i) {
  const std::string more =
      "More text " + std::to_string(i) + std::string(88 - std::to_string(i).size(), '.') + "\n";
  core::ai::ai_reply_append(*s.reply, more);
  const auto t0 = Clock::now();
  s.panel->poll_reply();
  QApplication::processEvents();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Times each key from its posting to its arrival.
struct KeyTimer : QObject {
  Clock::time_point sent;
  double worst_ms = 0;
  int seen = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      worst_ms = std::max(worst_ms,
                          std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      ++seen;
    }
    return false;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kit::init_kit();
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "JetBrains Mono"));
  theme::sync_component_theme();
  bench::Verdicts verdicts;

  Side small = make_side(reply_of(2 * 1024));
  Side large = make_side(reply_of(200 * 1024));
  std::vector<double> a, b;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(one_poll_us(small, r));
      b.push_back(one_poll_us(large, r));
    } else {
      b.push_back(one_poll_us(large, r));
      a.push_back(one_poll_us(small, r));
    }
  }
  const double ma = median(a), mb = median(b);
  std::printf("poll: %.1f us on 2 KB, %.1f us on 200 KB\n", ma, mb);
  verdicts.at_most("poll on a 200 KB reply against a 2 KB one", mb / ma, 3.0);

  // A reply that grows as fast as a thread can append, polled every 40 ms;
  // keys are posted to the prompt and timed to their arrival.
  Side streaming = make_side("");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int i = 0;
    while (!stop.load()) {
      core::ai::ai_reply_append(*streaming.reply,
                                "Streaming line " + std::to_string(i++) + " of the reply.\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  KeyTimer timer;
  kit::TextInput* prompt = streaming.panel->prompt();
  prompt->installEventFilter(&timer);
  const auto until = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < until) {
    timer.sent = Clock::now();
    QCoreApplication::postEvent(prompt,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    const int before = timer.seen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (timer.seen == before && Clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const auto pause = Clock::now() + std::chrono::milliseconds(60);
    while (Clock::now() < pause) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  stop = true;
  writer.join();
  std::printf("streamed %zu bytes; %d keys\n", streaming.panel->reply().size(), timer.seen);
  verdicts.under("a key while a reply streams at full speed", timer.worst_ms, 100.0);
  prompt->removeEventFilter(&timer);
  delete streaming.panel;
  delete small.panel;
  delete large.panel;
  QApplication::processEvents();

  // 50 MB of ordinary lines in 64 KB pieces, appended without pause.
  {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss0 = bench::resident_kb();
    std::string piece;
    for (int i = 0; piece.size() < 64 * 1024; ++i) {
      piece +=
          "Line " + std::to_string(i) + " of a long answer, ordinary prose about the orders.\n";
    }
    constexpr size_t kTotal = 50u * 1024 * 1024;
    Side huge = make_side("");
    std::atomic<bool> written{false};
    std::thread feeder([&] {
      for (size_t n = 0; n < kTotal; n += piece.size()) {
        core::ai::ai_reply_append(*huge.reply, piece);
      }
      written = true;
    });
    // The watchdog asks the UI thread to answer, one question at a time.
    std::atomic<bool> done{false};
    std::atomic<double> worst_answer{0};
    std::atomic<int> answers{0};
    std::atomic<bool> watchdog_ended{false};
    std::thread watchdog([&] {
      while (!done.load()) {
        std::atomic<bool> answered{false};
        const auto sent = Clock::now();
        QMetaObject::invokeMethod(
            huge.panel, [&answered] { answered = true; }, Qt::QueuedConnection);
        while (!answered.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        if (ms > worst_answer.load()) worst_answer = ms;
        ++answers;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      watchdog_ended = true;
    });
    KeyTimer keys;
    kit::TextInput* input = huge.panel->prompt();
    input->installEventFilter(&keys);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    bool settled = false;
    while (!settled && Clock::now() < deadline) {
      keys.sent = Clock::now();
      QCoreApplication::postEvent(input,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
      const auto pause = Clock::now() + std::chrono::milliseconds(50);
      while (Clock::now() < pause) QApplication::processEvents(QEventLoop::AllEvents, 5);
      settled = written.load() && huge.panel->reply().size() >= kTotal;
    }
    if (settled) {
      // The area finishes what it lays out.
      core::ai::ai_reply_end(*huge.reply, {core::ai::ReplyStatus::Kind::Done, {}});
      huge.reply->version.fetch_add(1);
      const auto until = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    done = true;
    // The watchdog's last question needs the loop to be answered.
    while (!watchdog_ended.load()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    watchdog.join();
    feeder.join();
    const double grew_mb = static_cast<double>(bench::peak_kb() - rss0) / 1024.0;
    std::printf(
        "50 MB reply: %s, %d answers, longest %.1f ms; %d keys, longest %.1f ms; peak "
        "grew %.0f MB\n",
        settled ? "laid out" : "NOT laid out in 120 s", answers.load(), worst_answer.load(),
        keys.seen, keys.worst_ms, grew_mb);
    verdicts.under("the UI thread's longest answer while a 50 MB reply streams",
                   settled ? worst_answer.load() : 1e9, 100.0);
    verdicts.under("a key while a 50 MB reply streams", keys.worst_ms, 100.0);
    verdicts.at_most("peak memory growth over the reply's size", grew_mb / 50.0, 4.0);
    input->removeEventFilter(&keys);
  }
  return verdicts.status();
}
