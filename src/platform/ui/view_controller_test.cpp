/*
 * Tests ViewController through Screen, which extends RecordingScreen by logging view loading and
 * rotation and by allowing every orientation. The appearance entries ("willAppear" and the like)
 * come from RecordingScreen. Each test compares the shared log against the exact order of calls,
 * covering lazy loading, modal presentation and dismissal, closing a modal from inside it,
 * rotation and showing the root screen in a window.
 */
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "support/recording_screen.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

struct Screen : testsupport::RecordingScreen {
  Screen(std::string n, std::vector<std::string>* l) : RecordingScreen(std::move(n), l) {}
  void loadView() override {
    log->push_back(name + " loadView");
    // Calls the base so the screen still gets the default 320 x 460 view.
    ViewController::loadView();
  }
  void viewDidLoad() override { log->push_back(name + " viewDidLoad"); }
  // Allows every orientation, so rotation tests are not stopped by the portrait-only default.
  bool shouldAutorotateToInterfaceOrientation(int) override { return true; }
  void willAnimateRotationToInterfaceOrientation(int to, double) override {
    // Reads the view's width here to prove the frame is already resized when willAnimateRotation
    // runs.
    log->push_back(name + " willAnimateRotation to " + std::to_string(to) + " width " +
                   std::to_string(static_cast<int>(view()->frame().width())));
  }
  void didRotateFromInterfaceOrientation(int from) override {
    log->push_back(name + " didRotate from " + std::to_string(from));
  }
};

TEST(ViewControllerTest, ViewLoadsLazilyOnce) {
  std::vector<std::string> log;
  Screen s("s", &log);
  EXPECT_FALSE(s.isViewLoaded());
  View* v = s.view();
  // The second call returns the same view without logging a second load.
  EXPECT_EQ(s.view(), v);
  EXPECT_EQ(log, (std::vector<std::string>{"s loadView", "s viewDidLoad"}));
  s.setTitle("News");
  EXPECT_EQ(s.navigationItem().title(), "News");
}

TEST(ViewControllerTest, ModalPresentAndDismissAreRecordedInOrder) {
  std::vector<std::string> log;
  Screen base("base", &log);
  auto modal = std::make_shared<Screen>("modal", &log);
  (void)base.view();
  log.clear();
  EXPECT_TRUE(base.presentModalViewController(modal, true));
  EXPECT_EQ(base.modalViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), &base);
  // Refused because a modal is already up; "second" logs nothing, since the refusal happens before
  // its view is loaded.
  EXPECT_FALSE(base.presentModalViewController(std::make_shared<Screen>("second", &log), true));
  EXPECT_EQ(log,
            (std::vector<std::string>{"modal loadView", "modal viewDidLoad", "base willDisappear",
                                      "modal willAppear", "base didDisappear", "modal didAppear"}));
  log.clear();
  // The presented screen dismisses itself (through its presenter).
  modal->dismissModalViewControllerAnimated(true);
  EXPECT_EQ(base.modalViewController(), nullptr);
  EXPECT_EQ(modal->presentingViewController(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"modal willDisappear", "base willAppear",
                                           "modal didDisappear", "base didAppear"}));
}

TEST(ViewControllerTest, ModalStylesStartAsTheFullScreenCoverAndAreKept) {
  ViewController presenter;
  auto page = std::make_shared<ViewController>();
  EXPECT_EQ(page->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
  EXPECT_EQ(page->modalTransitionStyle(), ModalTransitionStyle::CoverVertical);
  page->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
  page->setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
  ASSERT_TRUE(presenter.presentModalViewController(page, true));
  // Present and dismiss must leave the styles as they were set.
  presenter.dismissModalViewControllerAnimated(true);
  EXPECT_EQ(page->modalPresentationStyle(), ModalPresentationStyle::FormSheet);
  EXPECT_EQ(page->modalTransitionStyle(), ModalTransitionStyle::CrossDissolve);
}

TEST(ViewControllerTest, AScreenClosesTheModalThatHoldsItAndLivesToTheNextTurn) {
  std::vector<std::string> log;
  Screen base("base", &log);
  auto inside = std::make_shared<Screen>("inside", &log);
  // A weak_ptr, because ownership of inside moves into the navigation controller and the test must
  // see when it is freed.
  std::weak_ptr<Screen> watch = inside;
  ASSERT_TRUE(base.presentModalViewController(
      std::make_shared<NavigationController>(std::move(inside)), false));
  // From inside the screen (as from its own button): the navigation controller goes.
  watch.lock()->dismissSelfFromPresenter(true);
  EXPECT_EQ(base.modalViewController(), nullptr);
  EXPECT_FALSE(watch.expired());  // still alive under its caller
  // The run loop's reference is dropped on a later turn; waitFor keeps running it until the screen
  // is gone.
  EXPECT_TRUE(testsupport::waitFor([&] { return watch.expired(); }));

  // Not presented: nothing happens.
  Screen alone("alone", &log);
  // alone has neither a presenter nor a parent, so the climb ends at once.
  alone.dismissSelfFromPresenter(false);
  EXPECT_EQ(base.modalViewController(), nullptr);
}

TEST(ViewControllerTest, RotatesOnlyWhereAllowed) {
  std::vector<std::string> log;
  ViewController plain;
  (void)plain.view();
  // The plain controller allows only portrait, so landscape is refused and the orientation stays
  // 1.
  EXPECT_FALSE(plain.rotateToInterfaceOrientation(kInterfaceOrientationLandscapeLeft));
  EXPECT_EQ(plain.interfaceOrientation(), kInterfaceOrientationPortrait);
  Screen any("any", &log);
  (void)any.view();
  // Landscape right is 4; the view becomes 480 wide, and returning to portrait makes it 320 again.
  EXPECT_TRUE(any.rotateToInterfaceOrientation(kInterfaceOrientationLandscapeRight));
  EXPECT_EQ(any.view()->frame().width(), 480);
  EXPECT_TRUE(any.rotateToInterfaceOrientation(kInterfaceOrientationPortrait));
  EXPECT_EQ(any.view()->frame().width(), 320);
  // The view has its new size before the screen hears of the turn; the end comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"any loadView", "any viewDidLoad",
                                           "any willAnimateRotation to 4 width 480",
                                           "any didRotate from 1",
                                           "any willAnimateRotation to 1 width 320",
                                           "any didRotate from 4"}));
}

TEST(ViewControllerTest, WindowShowsRootControllerWhenVisible) {
  std::vector<std::string> log;
  Window window;
  Screen root("root", &log);
  window.setRootViewController(&root);
  // Setting the root loads its view and attaches it to the content view, but sends no appearance
  // calls yet.
  EXPECT_EQ(root.view()->superview(), &window.contentView());
  EXPECT_EQ(log, (std::vector<std::string>{"root loadView", "root viewDidLoad"}));
  window.makeKeyAndVisible();
  // The second call adds nothing to the log, so the appearance pair is sent only once.
  window.makeKeyAndVisible();
  EXPECT_EQ(log, (std::vector<std::string>{"root loadView", "root viewDidLoad", "root willAppear",
                                           "root didAppear"}));
  window.setRootViewController(nullptr);
  // Clearing the root detaches its view from the content view.
  EXPECT_TRUE(window.contentView().subviews().empty());
}

}  // namespace
}  // namespace platform
