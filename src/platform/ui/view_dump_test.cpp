/*
 * Checks the exact text of dumpViewTree and dumpWindow. The trees are built from labels, an image
 * view, a data-source-backed table, scroll views, a window root screen, an alert and nested modal
 * screens. Each expected string shows one case's formatting: indentation, frames, the hidden and
 * no-bounce flags, table rows and modal sections.
 */
#include "platform/ui/view_dump.h"

#include <gtest/gtest.h>

#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

namespace platform {
namespace {

// Ten rows in each section; only row 1 has a detail line, which is used to check how a two-line
// cell is dumped.
struct Rows : TableViewDataSource {
  int numberOfRowsInSection(TableView&, int) override { return 10; }
  std::unique_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath p) override {
    auto cell = std::make_unique<TableViewCell>(TableViewCell::Style::Subtitle, "");
    cell->textLabel().setText("Story " + std::to_string(p.row));
    if (p.row == 1) cell->detailTextLabel().setText("detail");
    return cell;
  }
};

TEST(ViewDumpTest, SmallTreeDumpsExactly) {
  View root(Rect(0, 0, 320, 460));
  // A fractional height is used to check that 20.5 prints as written.
  auto* label = root.addSubview(std::make_unique<Label>(Rect(10, 5, 300, 20.5f)));
  label->setText("Hello");
  auto* image = root.addSubview(std::make_unique<ImageView>(
      std::make_shared<const Image>("header_image.png", Size{320, 44})));
  // In the expected line, "hidden" comes before the image name.
  image->setHidden(true);
  auto* table = root.addSubview(std::make_unique<TableView>(Rect(0, 44, 320, 100)));
  Rows rows;
  table->setDataSource(&rows);
  // Height 100 with rows of 40 shows rows at 0, 40 and 80, so only rows 0 to 2 are listed out of
  // ten.
  table->setRowHeight(40);
  table->reloadData();
  // Turns bouncing off so that this scroll view shows "no bounce" and the next one, left at the
  // default, does not.
  root.addSubview(std::make_unique<ScrollView>(Rect(0, 144, 320, 50)))->setBounces(false);
  root.addSubview(std::make_unique<ScrollView>(Rect(0, 194, 320, 50)));
  EXPECT_EQ(dumpViewTree(root),
            "View {0, 0, 320, 460}\n"
            "  Label {10, 5, 300, 20.5} \"Hello\"\n"
            "  ImageView {0, 0, 320, 44} hidden \"header_image.png\"\n"
            "  TableView {0, 44, 320, 100}\n"
            "    row 0.0 \"Story 0\"\n"
            "    row 0.1 \"Story 1 / detail\"\n"
            "    row 0.2 \"Story 2\"\n"
            "  ScrollView {0, 144, 320, 50} no bounce\n"
            "  ScrollView {0, 194, 320, 50}\n");
}

TEST(ViewDumpTest, WindowDumpShowsRootScreenAndAlerts) {
  // The shown-alert list is shared across tests, so it is cleared before and after this test.
  AlertView::clearShownAlerts();
  Window window;
  ViewController root;
  root.view()->addSubview(std::make_unique<Label>(Rect(0, 0, 100, 20)))->setText("Hi");
  window.setRootViewController(&root);
  // The window was never made visible, so the dump starts with "Window hidden"; the root view sits
  // at y 20.
  AlertView::create("No Network", "Try later", nullptr, "OK")->show();
  EXPECT_EQ(dumpWindow(window),
            "Window hidden\n"
            "  View {0, 20, 320, 460}\n"
            "    Label {0, 0, 100, 20} \"Hi\"\n"
            "  AlertView \"No Network\" \"Try later\" [OK]\n");
  AlertView::clearShownAlerts();
}

class WebsiteScreen : public ViewController {
 public:
  // Gives the modal section a distinct name to check.
  std::string_view className() const override { return "WebsiteScreen"; }
};

TEST(ViewDumpTest, WindowDumpShowsTheModalScreensOverIt) {
  Window window;
  ViewController root;
  window.setRootViewController(&root);
  // Presented from a screen inside the root's view (an ad slot), then one more on top.
  auto slot = std::make_shared<ViewController>();
  slot->view()->setFrame(Rect(0, 410, 320, 50));
  // The slot's view is added to the root's view, so it is dumped under the root rather than on its
  // own.
  root.view()->addSubview(*slot->view());
  auto website = std::make_shared<WebsiteScreen>();
  website->view()->addSubview(std::make_unique<Label>(Rect(0, 0, 320, 44)))->setText("Done");
  auto top = std::make_shared<ViewController>();
  ASSERT_TRUE(slot->presentModalViewController(website, false));
  // A modal presented from a modal; both are listed oldest first, each 320 x 480 from being
  // presented.
  ASSERT_TRUE(website->presentModalViewController(top, false));
  EXPECT_EQ(dumpWindow(window),
            "Window hidden\n"
            "  View {0, 20, 320, 460}\n"
            "    View {0, 410, 320, 50}\n"
            "  Modal WebsiteScreen\n"
            "    View {0, 0, 320, 480}\n"
            "      Label {0, 0, 320, 44} \"Done\"\n"
            "  Modal ViewController\n"
            "    View {0, 0, 320, 480}\n");
  // Once the website screen is down, what it presented is no longer in the window.
  slot->dismissModalViewControllerAnimated(false);
  EXPECT_EQ(dumpWindow(window),
            "Window hidden\n"
            "  View {0, 20, 320, 460}\n"
            "    View {0, 410, 320, 50}\n");
  // Clears the window's pointer to root, which as a later local is destroyed before the window.
  window.setRootViewController(nullptr);
}

}  // namespace
}  // namespace platform
