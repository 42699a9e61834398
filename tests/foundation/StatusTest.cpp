#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "tonebits/foundation/Aud__Status.h"

namespace {

using Aud::eStatus;

TEST(Status, ClassesAndNamesOverTheWhole32BitEdge) {
  // 0 to 2 are ok and 7 to 44 failures; only 0 to 2 and 7 to 43 are named.
  for (int32_t v : {INT_MIN, -1, 0, 1, 2, 3, 6, 7, 11, 43, 44, 45, INT_MAX}) {
    const auto s = eStatus(v);
    EXPECT_EQ(Aud::isOk(s), v >= 0 && v <= 2) << v;
    EXPECT_EQ(Aud::isFailure(s), v >= 7 && v <= 44) << v;
    EXPECT_FALSE(Aud::isWarning(s)) << v;
    EXPECT_EQ(!std::strcmp(Aud::getDebugString(s), "<UNKNOWN>"), (v < 0 || v > 2) && (v < 7 || v > 43)) << v;
  }
  std::string names;
  for (int v : {0, 1, 2, 7, 11, 18, 28, 43}) names += Aud::getDebugString(eStatus(v)) + std::string(" ");
  EXPECT_EQ(names,
            "sSuccess sReady sPending sInvalid sOutOfRange sFailedToSetHardwareSampleRateOrSyncSource "
            "sIO_SyncSourceTypeNotSupported sEditIsInvalid ");
  // The names are exported text that logs are searched by: each is its own.
  std::set<std::string> seen;
  for (int v = 0; v <= 43; v += v == 2 ? 5 : 1)
    EXPECT_TRUE(seen.insert(Aud::getDebugString(eStatus(v))).second) << v;
}

}  // namespace
