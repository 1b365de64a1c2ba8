// MMJSBridgeController: what the JavaScript bridge needs of the controller of a web view it
// serves. The bridge finds it as the web view's delegate: the ad's own HTML controller,
// its expanded controller or the in-ad browser. Every answer is optional.
//
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <vector>

namespace ads::mediora {

class MedioraAdViewController;
class MedioraEvent;

class MMJSBridgeController {
 public:
  virtual ~MMJSBridgeController() = default;
  // The event that tracking values and counted links land on; null: none.
  virtual MedioraEvent* bridgeEvent() { return nullptr; }
  // The ad's own controller, which opens the in-ad browser, other apps, child ads and
  // movies, and whose ad the page asks about; null: none (those commands do nothing).
  virtual MedioraAdViewController* bridgeAdViewController() { return nullptr; }
  // Folders besides the ad's own whose pages may use the device (a page written into a
  // private folder of the controller's, say).
  virtual std::vector<std::filesystem::path> bridgeAdFolders() const { return {}; }
};

}  // namespace ads::mediora
