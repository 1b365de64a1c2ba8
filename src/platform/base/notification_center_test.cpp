/*
 * Checks the center's delivery rules, each test on a center of its own. It covers matching by name
 * and sender, registration order, and handing on the whole notification. It covers removal by
 * destroying, resetting or moving an Observation, and removal or self-destruction inside a
 * callback. It also covers posting and adding inside a callback, an Observation outliving its
 * center, the single default center, and registration and removal racing a posting thread.
 */
#include "platform/base/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(NotificationCenterTest, DeliversByNameAndObjectInRegistrationOrder) {
  NotificationCenter center;
  int sender = 0, otherSender = 0;
  std::vector<std::string> calls;
  auto a = center.addObserver("did_update_location", nullptr,
                              [&](const Notification&) { calls.push_back("any"); });
  auto b = center.addObserver("did_update_location", &sender,
                              [&](const Notification&) { calls.push_back("sender"); });
  auto c = center.addObserver("other", nullptr, [&](const Notification&) { calls.push_back("x"); });
  auto d = center.addObserver("did_update_location", nullptr,
                              [&](const Notification&) { calls.push_back("any2"); });

  // a (any sender), b (this sender) and d match, in registration order; c is skipped by its name.
  center.postNotification("did_update_location", &sender);
  EXPECT_EQ(calls, (std::vector<std::string>{"any", "sender", "any2"}));
  calls.clear();
  // b is bound to &sender, so a post from another sender leaves it out.
  center.postNotification("did_update_location", &otherSender);
  EXPECT_EQ(calls, (std::vector<std::string>{"any", "any2"}));
  calls.clear();
  // A post without an object does not reach b either, because b requires its own sender's address.
  center.postNotification("did_update_location");
  EXPECT_EQ(calls, (std::vector<std::string>{"any", "any2"}));
  calls.clear();
  center.postNotification("unobserved");
  EXPECT_TRUE(calls.empty());
}

TEST(NotificationCenterTest, AllNamesObserverHearsEverythingItsObjectPosts) {
  NotificationCenter center;
  int sender = 0, otherSender = 0;
  std::vector<std::string> names;
  auto all = center.addObserverForAllNames(
      &sender, [&](const Notification& n) { names.push_back(n.name); });
  center.postNotification("first", &sender);
  center.postNotification("second", &sender);
  // Neither of these two reaches the observer: it is bound to &sender, so another sender and no
  // sender both fail to match.
  center.postNotification("first", &otherSender);
  center.postNotification("first");
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  all.reset();
  center.postNotification("third", &sender);
  EXPECT_EQ(names.size(), 2u);
}

TEST(NotificationCenterTest, PassesNameObjectAndUserInfo) {
  NotificationCenter center;
  int sender = 0;
  std::optional<Notification> got;
  auto o = center.addObserver("n", nullptr, [&](const Notification& n) { got = n; });
  center.postNotification("n", &sender, Value(Dictionary{{"k", Value(1)}}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "n");
  EXPECT_EQ(got->object, &sender);
  EXPECT_EQ(got->userInfo["k"], Value(1));
}

TEST(NotificationCenterTest, DestroyedObservationIsNeverCalled) {
  NotificationCenter center;
  int calls = 0;
  {
    auto o = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    center.postNotification("n");
  }
  // The Observation went out of scope after the first post, so this post finds no entry.
  center.postNotification("n");
  EXPECT_EQ(calls, 1);

  auto o = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
  center.removeObserver(o);
  EXPECT_FALSE(o.active());
  center.postNotification("n");
  EXPECT_EQ(calls, 1);

  // Moving keeps one registration alive.
  auto first = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
  NotificationCenter::Observation moved = std::move(first);
  center.postNotification("n");
  EXPECT_EQ(calls, 2);
  // Move-assigning an empty Observation removes the registration that moved held.
  moved = NotificationCenter::Observation();
  center.postNotification("n");
  EXPECT_EQ(calls, 2);
}

TEST(NotificationCenterTest, RemovalDuringDeliveryStopsLaterCalls) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::Observation second;
  auto first = center.addObserver("n", nullptr, [&](const Notification&) {
    calls.push_back("first");
    second.reset();  // the next observer goes away before its turn
  });
  second =
      center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("second"); });
  // The snapshot taken by this post holds second's entry, but reset marked it dead before its turn
  // came.
  center.postNotification("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(NotificationCenterTest, ObserverMayDestroyItselfInsideItsCallback) {
  struct Screen {
    NotificationCenter::Observation observation;
    int* calls;
  };
  NotificationCenter center;
  int calls = 0;
  auto screen = std::make_unique<Screen>();
  screen->calls = &calls;
  screen->observation = center.addObserver("n", nullptr, [&screen](const Notification&) {
    ++*screen->calls;
    screen.reset();  // destroys the Observation that is being delivered
  });
  // This thread holds the callback's call mutex while destroying the Observation removes it. The
  // recursive mutex lets removal take it again instead of blocking. The second post finds nothing.
  center.postNotification("n");
  center.postNotification("n");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(screen);
}

TEST(NotificationCenterTest, PostingAndAddingInsideCallbacks) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::Observation late;
  auto inner =
      center.addObserver("inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });
  auto outer = center.addObserver("outer", nullptr, [&](const Notification&) {
    calls.push_back("outer");
    center.postNotification("inner");
    if (!late.active()) {
      late = center.addObserver("outer", nullptr,
                                [&](const Notification&) { calls.push_back("late"); });
    }
  });
  // late is registered during the first post, after that post's snapshot was taken, so it first
  // hears the second post. The active check keeps it from being registered twice.
  center.postNotification("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
  calls.clear();
  center.postNotification("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner", "late"}));
}

TEST(NotificationCenterTest, ObservationMayOutliveItsCenter) {
  NotificationCenter::Observation o;
  {
    NotificationCenter center;
    o = center.addObserver("n", nullptr, [](const Notification&) {});
  }
  // The center and its shared list are gone, so reset only clears the handle.
  o.reset();
  EXPECT_FALSE(o.active());
}

TEST(NotificationCenterTest, DefaultCenterIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  int calls = 0;
  auto o = NotificationCenter::defaultCenter().addObserver("did_update_location", nullptr,
                                                           [&](const Notification&) { ++calls; });
  NotificationCenter::defaultCenter().postNotification("did_update_location");
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, ConcurrentRegistrationPostingAndRemoval) {
  NotificationCenter center;
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) center.postNotification("n");
  });
  // Each round registers an observer, removes it and then frees its data while another thread
  // posts without pause. A call that ran after reset had returned would find the weak pointer
  // expired.
  for (int i = 0; i < 300; ++i) {
    auto alive = std::make_shared<int>(i);
    auto o = center.addObserver(
        "n", nullptr,
        [&delivered, weak = std::weak_ptr<int>(alive), raw = alive.get()](const Notification&) {
          // Removal waits for a running call, so the observer's data is still there.
          EXPECT_FALSE(weak.expired());
          (void)*raw;
          ++delivered;
        });
    o.reset();
    alive.reset();
  }
  stop = true;
  poster.join();
  // The number of deliveries depends on timing and may be zero, so it is only reported, not
  // checked.
  SUCCEED() << delivered.load() << " deliveries";
}

}  // namespace
}  // namespace platform
