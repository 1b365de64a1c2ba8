/*
 * Keeps one process-wide list of touch observers, each tied to a view and a rectangle through weak
 * handles. Every access goes through registry(), which first drops records whose view or observer
 * has died, so lookups and counts see only live pairs.
 */
#include "ads/mediora/mm_touch_tracking.h"

#include <algorithm>

#include "platform/ui/view.h"

namespace ads::mediora {
namespace {

struct Record {
  platform::WeakHandle view;
  platform::WeakHandle observer;
  // Returned to callers only after registry() has checked that `observer` is still alive.
  MMTouchObserver* object = nullptr;
  platform::Rect rect;
};

// The registry, without the entries whose view or observer has gone.
std::vector<Record>& registry() {
  static std::vector<Record> records;
  std::erase_if(records, [](const Record& r) { return !r.view.isAlive() || !r.observer.isAlive(); });
  return records;
}

bool isFor(const Record& record, const platform::View& view) {
  return record.view.sameTarget(view.weakHandle());
}

}  // namespace

void MMTouchTracking::tellObject(MMTouchObserver& object, platform::Rect rect,
                                 const platform::View& view) {
  // Duplicates are kept: telling the same object and rect twice makes two records.
  registry().push_back({view.weakHandle(), object.touchObserverHandle(), &object, rect});
}

void MMTouchTracking::ignoreTouchesInRect(platform::Rect rect, const platform::View& view) {
  auto& records = registry();
  const auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) {
    return isFor(r, view) && r.rect == rect;
  });
  // Only the first match goes, so a rect told twice needs two calls to be ignored.
  if (it != records.end()) records.erase(it);
}

void MMTouchTracking::ignoreTouchesInView(const platform::View& view) {
  std::erase_if(registry(), [&](const Record& r) { return isFor(r, view); });
}

std::vector<MMTouchTracking::Entry> MMTouchTracking::entriesForView(const platform::View& view) {
  std::vector<Entry> entries;
  for (const Record& r : registry())
    if (isFor(r, view)) entries.push_back({r.object, r.rect});
  return entries;
}

std::size_t MMTouchTracking::entryCount() { return registry().size(); }

}  // namespace ads::mediora
