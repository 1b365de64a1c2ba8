/*
 * Checks three things about the neutral module: it adds nothing to requests or clicks, it turns a
 * touch's begin and end into whole milliseconds or nothing, and it is the module shared() returns.
 */
#include "ads/glint/gla_ad_signals.h"

#include <gtest/gtest.h>

namespace ads::glint {
namespace {

TEST(GLANeutralAdSignalsTest, AddsNothingToRequestsOrClicks) {
  GLANeutralAdSignals module;
  module.gad_gig();
  EXPECT_FALSE(module.gad_pi());
  EXPECT_EQ(module.gad_gmrs(), "");
  std::string clickParameter;
  EXPECT_FALSE(module.gad_gmcs(std::string("ai-value"), clickParameter));
  EXPECT_FALSE(module.gad_gmcs(std::nullopt, clickParameter));
  EXPECT_EQ(clickParameter, "");
}

TEST(GLANeutralAdSignalsTest, KeepsTheLastTouchDurationInWholeMilliseconds) {
  struct Case {
    const char* what;
    double began;
    double ended;
    std::optional<std::uint32_t> kept;
  };
  // Each case runs on a fresh module, so no duration carries over between cases. 1000.1239 keeps
  // 123 because the fraction is floored, not rounded.
  const Case cases[] = {
      {"120 ms", 1000.0, 1000.12, 120},
      {"at once", 1000.0, 1000.0, 0},
      {"a fraction is cut", 1000.0, 1000.1239, 123},
      {"ended before it began", 1000.0, 999.9, std::nullopt},
  };
  for (const Case& c : cases) {
    GLANeutralAdSignals module;
    module.gad_ghtbg(10, 20, c.began);
    module.gad_ghteg(c.ended);
    EXPECT_EQ(module.touchDurationMilliseconds(), c.kept) << c.what;
  }

  // One module across several calls. An end with no begin keeps nothing. A later touch that ends
  // before it began leaves the 250 ms of the touch before it.
  GLANeutralAdSignals module;
  module.gad_ghteg(5.0);
  EXPECT_FALSE(module.touchDurationMilliseconds()) << "an end without a beginning";
  module.gad_ghtbg(0, 0, 1.0);
  module.gad_ghteg(1.25);
  module.gad_ghtbg(0, 0, 2.0);
  module.gad_ghteg(1.5);
  EXPECT_EQ(module.touchDurationMilliseconds(), 250u) << "an earlier end keeps the last duration";
}

TEST(GLANeutralAdSignalsTest, TheProcessUsesTheNeutralModule) {
  EXPECT_NE(dynamic_cast<GLANeutralAdSignals*>(&GLAAdSignals::shared()), nullptr);
}

}  // namespace
}  // namespace ads::glint
