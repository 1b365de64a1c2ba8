// The object literal as the ad page runs it: put into a <script> element of a page in the
// real engine, read back with JSON.stringify and compared with the input as objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ads/glint/gla_utilities.h"
#include "codec/json_codec.h"
#include "platform/ui/web_view.h"
#include "support/run_loop_wait.h"

namespace ads::glint {
namespace {

class FinishCounter : public platform::WebViewDelegate {
 public:
  void webViewDidFinishLoad(platform::WebView&) override { ++finished; }
  void didFailLoadWithError(platform::WebView&, const platform::Error&) override { ++failed; }
  int finished = 0;
  int failed = 0;
};

class GLAObjectLiteralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "the web view needs an X display: run the tests through scripts/test.sh";
    view_ = std::make_unique<platform::WebView>(platform::Rect{0, 0, 320, 50});
    ASSERT_TRUE(view_->isAvailable());
    view_->setDelegate(&delegate_);
  }
  void TearDown() override {
    if (view_) view_->setDelegate(nullptr);
  }

  // What the page holds after running `literal` as the request object, as JSON.
  std::optional<platform::Value> evaluatedInPage(const std::string& literal) {
    const std::string page =
        "<html><body><script type='text/javascript'>window.glint_glma_request = " + literal +
        ";</script><script type='text/javascript'>window.pageEnd = 1;</script></body></html>";
    const int before = delegate_.finished + delegate_.failed;
    view_->loadHTMLString(page, "http://127.0.0.1/");
    EXPECT_TRUE(
        testsupport::waitFor([&] { return delegate_.finished + delegate_.failed > before; }));
    // The second script ran: the literal did not end the first element early.
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("String(window.pageEnd)"), "1");
    const std::string json =
        view_->stringByEvaluatingJavaScriptFromString("JSON.stringify(window.glint_glma_request)");
    return codec::JSONValue(json);
  }

  FinishCounter delegate_;
  std::unique_ptr<platform::WebView> view_;
};

TEST_F(GLAObjectLiteralTest, TheEngineReadsBackWhatWasEncoded) {
  const std::string awkward =
      "quote \" backslash \\ line\nfeed tab\t separator \xE2\x80\xA8 end </script><b>x</b> "
      "\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC 'single'";
  const platform::Dictionary request{
      {"k", "abc"},
      {"text", awkward},
      {"key \"with\" quotes\n", "v"},
      {"count", 42},
      {"negative", -7},
      {"ratio", 2.5},
      {"tiny", 1e-7},
      {"adtest", true},
      {"off", false},
      {"none", nullptr},
      {"colors", platform::Dictionary{{"color_bg", "000000"}, {"color_url", "14b869"}}},
      {"channel", platform::Array{"news", 3, platform::Array{"deep", awkward}}},
      {"url", "http://ads.example/p?a=1&b=\"2\""},
  };
  const auto back = evaluatedInPage(GLAUtilities::dictionaryAsJSON(request));
  ASSERT_TRUE(back);

  // Booleans travel as 1 and 0; everything else as it was.
  platform::Dictionary expected = request;
  expected.insert_or_assign("adtest", 1);
  expected.insert_or_assign("off", 0);
  EXPECT_EQ(*back, platform::Value(expected)) << back->description();
}

}  // namespace
}  // namespace ads::glint
