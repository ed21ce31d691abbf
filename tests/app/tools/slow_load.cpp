// A library that takes QUARN_SLOW_LOAD_MS milliseconds to load: preloaded
// into the program, it stands for the libraries' own start-up work, which
// the program's timing lines count.
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

__attribute__((constructor)) void load_slowly() {
  const char* text = std::getenv("QUARN_SLOW_LOAD_MS");
  if (text == nullptr) return;
  const long ms = std::strtol(text, nullptr, 10);
  if (ms <= 0) return;
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace
