// A text dump of a view tree, to show a screen in a test or on the command line.
//
// One line per view, indented two spaces per level: the class name, the frame as
// "{x, y, w, h}", " hidden" when hidden, and the view's text or image name in quotes
// when it has one. A web view adds its page's URL and title in quotes after "url" and
// "title", and "loading" while a load is in progress. A scroll view that does not bounce adds
// "no bounce". A table view lists its visible rows instead of its cells, one line each:
// "row S.R" and the cell's text, and then its other subviews (a pull-to-refresh header). The window dump starts with "Window" and adds the
// modal screens up in the window (each as "Modal" and its controller's class name, with
// its view tree under it, oldest first), the alerts and action sheets on screen, and the keyboard
// while it shows (its keyboard and Return key types, as the platform numbers them, and the class of
// the view it types into).
//
// Thread safety: main thread only.
#pragma once

#include <string>

namespace platform {

class View;
class Window;

[[nodiscard]] std::string dumpViewTree(const View& view, int indent = 0);
[[nodiscard]] std::string dumpWindow(const Window& window);

}  // namespace platform
