// Reading one object of many distinct keys must cost about what reading an
// array of as many values of the same byte size costs: a repeated key is
// found through an index of the keys read so far, never by looking at every
// earlier member. For 10,000 to 80,000 keys the object is read through the
// generic value, as a record whose keys are all unknown and as a map, each
// alternated with the array in the same run; the object may take at most
// 1.5 times the array's time (the map, a tree, is held to the second goal
// only), and doubling the keys at most doubles it.
// Exits 1 when a goal is missed. Argument: reads per size and kind (21).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "core/json.h"
#include "verdict.h"

namespace json = quarn::core::json;

namespace {

// A record that knows none of the object's keys, so each one is skipped.
struct Sparse {
  std::string name;
  bool hidden = false;
  uint32_t zoom = 100;
};
const json::RecordDesc<Sparse>& record_desc(Sparse*) {
  static const json::RecordDesc<Sparse> d{
      "struct Sparse",
      {json::field("name", &Sparse::name), json::field("hidden", &Sparse::hidden),
       json::field("zoom", &Sparse::zoom)}};
  return d;
}

// {"table_0000000":1000,...} and ["table_0000000_1000",...]: the same
// number of values and the same bytes, member for element.
struct Texts {
  std::string object;
  std::string array;
};

// Keys in byte order, as the writer stores a map, or shuffled, as a
// hand-edited or foreign document may hold them.
Texts make_texts(size_t keys, bool shuffled) {
  Texts t;
  t.object = "{";
  t.array = "[";
  char key[32];
  for (size_t i = 0; i < keys; ++i) {
    if (i) {
      t.object += ',';
      t.array += ',';
    }
    const size_t k = shuffled ? (i * 7919) % keys : i;
    std::snprintf(key, sizeof key, "table_%07zu", k);
    const std::string value = std::to_string(1000 + k % 9000);
    t.object += '"';
    t.object += key;
    t.object += "\":" + value;
    t.array += '"';
    t.array += key;
    t.array += '_' + value + '"';
  }
  t.object += '}';
  t.array += ']';
  return t;
}

using Clock = std::chrono::steady_clock;

// Seconds for one read; the value read is dropped outside the clock.
template <class F>
double time_once(F&& read) {
  auto start = Clock::now();
  auto value = read();
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!value) {
    std::fprintf(stderr, "read failed: %s\n", value.error().text().c_str());
    std::exit(2);
  }
  return s;
}

// The fastest of the reads: the least disturbed by other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct Path {
  const char* name;
  bool shuffled;
  bool ratio_goal;     // the object within 1.5x the array
  bool doubling_goal;  // twice the keys, at most twice the time
  std::function<double(const std::string&)> object;
  std::function<double(const std::string&)> array;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef __linux__
  // One processor for the whole run: cores of different speeds would make
  // the sizes incomparable.
  if (int cpu = sched_getcpu(); cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
#endif
  const std::vector<size_t> sizes = {10000, 20000, 40000, 80000};
  // Reads per size and kind; the fastest is kept.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  std::vector<Texts> texts[2];
  for (size_t n : sizes) {
    texts[0].push_back(make_texts(n, false));
    texts[1].push_back(make_texts(n, true));
  }
  auto read_map = [](const std::string& s) {
    return time_once([&] { return json::from_text<std::map<std::string, uint32_t>>(s); });
  };
  auto read_list = [](const std::string& s) {
    return time_once([&] { return json::from_text<std::vector<std::string>>(s); });
  };

  // value: the generic reader, whose member loop finds repeated keys;
  // record: every key unknown and skipped; map: keys in the order the writer
  // stores them. A map is a tree and reads more than a list of texts, so its
  // ratio is shown, not judged; with shuffled keys (map~) each key costs a
  // tree search, and neither goal applies.
  const std::vector<Path> paths = {
      {"value", true, true, true,
       [](const std::string& s) { return time_once([&] { return json::parse_value(s); }); },
       [](const std::string& s) { return time_once([&] { return json::parse_value(s); }); }},
      {"record", true, true, true,
       [](const std::string& s) { return time_once([&] { return json::from_text<Sparse>(s); }); },
       read_list},
      {"map", false, false, true, read_map, read_list},
      {"map~", true, false, false, read_map, read_list},
  };

  // Caches make even the array's time grow a little faster than its length
  // on the larger sizes: a doubling passes when it stays within 5% of 2, or
  // of the array's own doubling at that step when that is larger.
  quarn::bench::Verdicts goals;
  std::vector<std::function<void()>> verdicts;  // after the table
  std::printf("%-7s %7s %9s %10s %10s %8s %9s %9s\n", "path", "keys", "bytes", "object_ms",
              "array_ms", "obj/arr", "doubling", "arr_dbl");
  for (const auto& p : paths) {
    double previous_object = 0, previous_array = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<double> obj, arr;
      // Alternated, so that a busy machine slows both alike.
      const Texts& t = texts[p.shuffled ? 1 : 0][i];
      for (int r = 0; r < rounds; ++r) {
        obj.push_back(p.object(t.object));
        arr.push_back(p.array(t.array));
      }
      const double o = fastest(obj);
      const double a = fastest(arr);
      const double ratio = o / a;
      const bool ratio_ok = !p.ratio_goal || ratio <= 1.5;
      std::printf("%-7s %7zu %9zu %10.3f %10.3f %7.2f%s", p.name, sizes[i], t.object.size(),
                  o * 1e3, a * 1e3, ratio, ratio_ok ? " " : "!");
      if (previous_object > 0) {
        const double doubling = o / previous_object;
        const double array_doubling = a / previous_array;
        const bool doubling_ok =
            !p.doubling_goal || doubling <= 1.05 * std::max(2.0, array_doubling);
        std::printf(" %8.2f%s %8.2f\n", doubling, doubling_ok ? " " : "!", array_doubling);
        if (p.doubling_goal) {
          const std::string goal = std::string(p.name) + ", " + std::to_string(sizes[i]) +
                                   " keys: time of twice the keys";
          const double limit = 1.05 * std::max(2.0, array_doubling);
          verdicts.push_back(
              [&goals, goal, doubling, limit] { goals.at_most(goal, doubling, limit); });
        }
      } else {
        std::printf(" %8s  %8s\n", "-", "-");
      }
      if (p.ratio_goal) {
        const std::string goal =
            std::string(p.name) + ", " + std::to_string(sizes[i]) + " keys: object / array";
        verdicts.push_back([&goals, goal, ratio] { goals.at_most(goal, ratio, 1.5); });
      }
      previous_object = o;
      previous_array = a;
    }
  }
  for (const auto& v : verdicts) v();
  return goals.status();
}
