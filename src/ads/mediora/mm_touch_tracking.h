// MMTouchTracking: a process-wide registry of the rectangles of views whose touches an
// observer wants to hear about (an ad controller registers its view's bounds, the
// slideshow its picture and title, the in-ad browser its page). Hit testing itself is
// the platform's, unchanged; the registry only keeps who asked for which rectangle.
//
// Entries are keyed by each view's identity (its weak handle), never by its address: an
// entry disappears with its view or with its observer, and a view made later where a
// destroyed one was starts with none.
//
// Ownership: the registry owns nothing; views and observers are held weakly.
// Thread safety: main thread only.
#pragma once

#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/touch.h"
#include "platform/ui/ui_geometry.h"

namespace platform {
class View;
}

namespace ads::mediora {

// Hears touches inside the rectangles it registered.
class MMTouchObserver {
 public:
  virtual ~MMTouchObserver() = default;
  // view:gotTouch:inRect: a touch inside `rect`, registered for `view`.
  virtual void viewGotTouch(platform::View& view, const platform::Touch& touch,
                            platform::Rect rect) = 0;
  // Expires when the observer goes; its entries go with it.
  virtual platform::WeakHandle touchObserverHandle() const = 0;
};

class MMTouchTracking {
 public:
  struct Entry {
    MMTouchObserver* object = nullptr;
    platform::Rect rect;
  };

  // tellObject:aboutTouchInRect:ofView: appends an entry to the view's list.
  static void tellObject(MMTouchObserver& object, platform::Rect rect, const platform::View& view);
  // Removes the view's first entry whose rectangle is `rect`.
  static void ignoreTouchesInRect(platform::Rect rect, const platform::View& view);
  // Removes the view's whole list.
  static void ignoreTouchesInView(const platform::View& view);
  // The view's live entries, in the order they were made.
  static std::vector<Entry> entriesForView(const platform::View& view);
  // The live entries of every view.
  static std::size_t entryCount();
};

}  // namespace ads::mediora
