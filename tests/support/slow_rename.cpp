// Preloaded into a program by the tests that kill a run during its final
// moves: every rename out of a run folder's temporary subfolder (the moves,
// not the writing of their list) waits RP_SLOW_RENAME_MS milliseconds first,
// so that a kill lands between two moves.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  static const char* ms = std::getenv("RP_SLOW_RENAME_MS");
  if (ms && std::strstr(from, ".rocklab-partial/") && !std::strstr(to, ".rocklab-partial/"))
    ::usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
  return real(from, to);
}
