/*
 * Checks SearchBar through a recording delegate. The first test checks that a keyboard session's
 * typing, deleting, Search key and Cancel tap reach the delegate in order. The second checks that
 * a rendered picture shows the tint or default grey, the placeholder or the text, and the Cancel
 * label.
 */
#include "platform/ui/search_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/view_dump.h"

namespace platform {
namespace {

// Each delegate call becomes one string, so a single vector comparison checks which calls came and
// their order.
class Recorder : public SearchBarDelegate {
 public:
  void textDidChange(SearchBar&, const std::string& text) override { heard.push_back("text " + text); }
  void searchButtonClicked(SearchBar& bar) override { heard.push_back("search " + bar.text()); }
  void cancelButtonClicked(SearchBar&) override { heard.push_back("cancel"); }
  void textDidBeginEditing(SearchBar&) override { heard.push_back("begin"); }
  void textDidEndEditing(SearchBar&) override { heard.push_back("end"); }
  std::vector<std::string> heard;
};

TEST(SearchBarTest, TheDelegateHearsTypingSearchAndCancel) {
  SearchBar bar(Rect(0, 0, 320, 44));
  Recorder delegate;
  bar.setDelegate(&delegate);
  // No view is first responder yet, so the keyboard has nowhere to type and nothing is recorded.
  EXPECT_FALSE(Keyboard::shared().typeText("x"));  // no keyboard yet
  // This sends didBeginEditing, the first entry "begin".
  ASSERT_TRUE(bar.becomeFirstResponder());
  EXPECT_EQ(bar.returnKeyType(), ReturnKeyType::Search);
  ASSERT_TRUE(Keyboard::shared().typeText("caf"));
  ASSERT_TRUE(Keyboard::shared().typeText("\xC3\xA9"));
  ASSERT_TRUE(Keyboard::shared().tapDeleteKey());  // the whole é
  ASSERT_TRUE(Keyboard::shared().tapReturnKey());  // searches, types nothing
  // The text is already "caf" after the delete, so changeText returns before setText and records
  // nothing.
  bar.changeText("caf");                           // no change: nothing told
  bar.changeText("tea");
  EXPECT_FALSE(bar.tapCancelButton());  // not shown
  bar.setShowsCancelButton(true, true);
  EXPECT_TRUE(bar.tapCancelButton());
  ASSERT_TRUE(bar.resignFirstResponder());
  // The search entry carries the text at that moment, and resigning adds "end" last.
  EXPECT_EQ(delegate.heard,
            (std::vector<std::string>{"begin", "text caf", "text caf\xC3\xA9", "text caf",
                                      "search caf", "text tea", "cancel", "end"}));
  EXPECT_EQ(View::animations().back().name, "SearchBarCancelButton");
  // The bar does not own its delegate, so it is cleared before the recorder leaves scope.
  bar.setDelegate(nullptr);
}

// The bar draws itself, so a picture of it shows the tint and the placeholder or text.
TEST(SearchBarTest, DrawsItsTintAndItsPlaceholderOrText) {
  SearchBar bar(Rect(0, 0, 200, 44));
  bar.setPlaceholder("Search the ad");
  bar.setTintColor(Color::blueColor());
  bar.setAutocorrectionType(TextAutocorrectionType::No);
  EXPECT_EQ(bar.autocorrectionType(), TextAutocorrectionType::No);
  EXPECT_EQ(dumpViewTree(bar), "SearchBar {0, 0, 200, 44} \"placeholder: Search the ad\"\n");
  GraphicsContext picture(Size{200, 44});
  bar.renderInContext(picture);
  ASSERT_GE(picture.commands().size(), 3u);
  // Command 0 is the background fill, 1 the rounded field and 2 the text.
  EXPECT_EQ(picture.commands()[0].kind, DrawCommand::Kind::FillRect);
  EXPECT_EQ(picture.commands()[0].color, Color::blueColor());
  EXPECT_EQ(picture.commands()[2].text, "Search the ad");

  bar.setText("shoes");
  bar.setShowsCancelButton(true);
  EXPECT_EQ(bar.dumpText(), "shoes [Cancel]");
  GraphicsContext again(Size{200, 44});
  bar.renderInContext(again);
  // With text set, the text takes the placeholder's place at index 2 and Cancel is drawn last.
  EXPECT_EQ(again.commands()[2].text, "shoes");
  EXPECT_EQ(again.commands().back().text, "Cancel");
  bar.setTintColor(std::nullopt);
  GraphicsContext plain(Size{200, 44});
  bar.renderInContext(plain);
  // With the tint cleared, the fill falls back to the default grey.
  EXPECT_EQ(plain.commands()[0].color, SearchBar::kDefaultBackground);
}

}  // namespace
}  // namespace platform
