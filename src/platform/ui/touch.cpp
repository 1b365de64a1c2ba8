/*
 * Converts a touch's window location into a view's coordinates, or returns it unchanged with no
 * view.
 */
#include "platform/ui/touch.h"

#include "platform/ui/view.h"

namespace platform {

Point Touch::locationInView(const View* in) const {
  return in ? in->convertPointFromWindow(location) : location;
}

}  // namespace platform
