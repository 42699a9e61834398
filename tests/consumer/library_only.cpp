// The embedder's program: the library alone, and the file layer where the
// build found libsndfile.
#include <cstdio>

#include "tonebits/tonebits.h"
#ifdef TONEBITS_EMBEDDER_HAS_FILES
#include "files/Error.h"
#endif

int main() {
  std::printf("tonebits %s: %s\n", tonebitsDllVersionStr(), Aud::getDebugString(Aud::sSuccess));
#ifdef TONEBITS_EMBEDDER_HAS_FILES
  std::printf("with the file layer\n");
#endif
  return 0;
}
