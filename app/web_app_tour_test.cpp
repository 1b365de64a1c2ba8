#include "web_app_tour.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Regression: the sixth tab was shown as "web app tab 5", while the feed tour counts its
// tabs from 1.
TEST(WebAppTourTest, TabsAreCountedFromOneAsTheFeedTourCountsThem) {
  WebAppTourTab notes;
  notes.tabIndex = 5;
  notes.title = "Notes";
  notes.url = "<bundle>/webapp_www/Notes/index.html";
  notes.cameToRest = true;
  notes.text = "Notes\n\nBuy rope";
  WebAppTourTab first;
  first.title = "Slow";
  EXPECT_EQ(formatWebAppTour({notes, first}),
            "web app tab 6 \"Notes\"\n"
            "  page: <bundle>/webapp_www/Notes/index.html\n"
            "  | Notes\n"
            "  | Buy rope\n"
            "web app tab 1 \"Slow\" (did not come to rest)\n"
            "  page: \n");
}

}  // namespace
}  // namespace app
