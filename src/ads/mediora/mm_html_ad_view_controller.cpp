/*
 * Shows an HTML ad in a web view and answers that web view's navigation and load callbacks. There
 * are two ways to get the page. An ad with a main file has its page read from disk, its macros
 * filled by the ad view, and the page loaded with the ad's folder as base. Any other ad has its
 * resource dictionary's files written into a fresh mkdtemp folder, and its htmlString is loaded
 * with that folder as base. The bridge singleton is re-claimed as delegate at each callback, and
 * its answers decide which navigations go ahead. The private folder lives in resourcesPath_ and is
 * removed before each rewrite and in the destructor.
 */
#include "ads/mediora/mm_html_ad_view_controller.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_modal_ad_view_controller.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/safe_path.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/color.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Value;

// The largest main page read.
constexpr std::size_t kMaxHtmlPageBytes = std::size_t{8} << 20;

// Returns nothing when the size cannot be read or is above kMaxHtmlPageBytes (8 << 20, so 8 MiB),
// or when the file cannot be opened. Otherwise it returns the raw bytes.
std::optional<std::string> readText(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxHtmlPageBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Value> valuesOf(const platform::Dictionary& dictionary, std::string_view key,
                            std::string_view otherwise = {}) {
  auto it = dictionary.find(key);
  // The fallback key is tried only when the first key is missing. If "images" exists but is not an
  // array, the result is empty and "localImages" is never read.
  if (it == dictionary.end() && !otherwise.empty()) it = dictionary.find(otherwise);
  if (it == dictionary.end() || !it->second.asArray()) return {};
  return *it->second.asArray();
}

// Turns each array element into its string value, in order, so the names line up index by index
// with valuesOf's items for the same kind.
std::vector<std::string> namesOf(const platform::Dictionary& dictionary, std::string_view key,
                                 std::string_view otherwise = {}) {
  std::vector<std::string> names;
  for (const auto& value : valuesOf(dictionary, key, otherwise)) names.push_back(value.stringValue());
  return names;
}

}  // namespace

MMHTMLAdViewController::MMHTMLAdViewController() = default;

// Chooses which dictionary supplies the page. "htmlResources" wins when it holds a dictionary.
// Next comes "otherResources", but only if it has an "htmlString" key. Otherwise the whole
// dictionary is used. For example, otherResources without htmlString falls through, and the
// top-level jsFileNames get written. The files are written at once, and no ad is set.
MMHTMLAdViewController::MMHTMLAdViewController(
    const std::optional<platform::Dictionary>& resourceDict) {
  if (!resourceDict) return;
  // Returns null when the key is missing and also when its value is not a dictionary, so either
  // case moves on to the next choice.
  const auto inner = [&](std::string_view key) -> const platform::Dictionary* {
    const auto it = resourceDict->find(key);
    return it == resourceDict->end() ? nullptr : it->second.asDictionary();
  };
  const platform::Dictionary* chosen = inner("htmlResources");
  if (!chosen) {
    chosen = inner("otherResources");
    if (chosen && !chosen->contains("htmlString")) chosen = nullptr;
  }
  loadResourcesFromDict(chosen ? *chosen : *resourceDict);
}

// The delegate is detached first, so the web view has no route back into this controller while it
// is being torn down. After that, the private folder is removed.
MMHTMLAdViewController::~MMHTMLAdViewController() {
  if (webView_) webView_->setDelegate(nullptr);
  deleteResourceFiles();
}

// The ad's own folder comes first, then the private folder. The bridge gets both and decides from
// them which files the page may reach.
std::vector<std::filesystem::path> MMHTMLAdViewController::adFolders() const {
  std::vector<std::filesystem::path> folders;
  if (const auto folder = getPath()) folders.push_back(*folder);
  if (!resourcesPath_.empty()) folders.push_back(resourcesPath_);
  return folders;
}

std::filesystem::path MMHTMLAdViewController::pageFolder() const {
  if (!resourcesPath_.empty()) return resourcesPath_;
  return getPath().value_or(std::filesystem::path());
}

// The bridge is a singleton shared by every HTML ad controller. Each callback claims it again, so
// the bridge's requests go to the controller whose page acted last. Only a weak handle is stored
// there.
void MMHTMLAdViewController::becomeBridgeDelegate() {
  MMJSBridge::sharedInstance().setDelegate(this, weak_.handle());
}

// The order matters. Resources are written before the web view exists, so files are on disk by the
// time delayedLoadRequest loads the page. The bridge delegate is set just before that load starts.
void MMHTMLAdViewController::loadView() {
  loadResourcesFromAd();
  // Without an ad view the frame is empty, and the web view gets zero size. It sits at the origin
  // of the controller's own view.
  const platform::Rect frame = adView() ? adView()->frame() : platform::Rect();
  auto webView = std::make_unique<platform::WebView>(platform::Rect(0, 0, frame.width(), frame.height()));
  webView->setDelegate(this);
  webView->setOpaque(false);
  const bool transparent = ad() && ad()->transparentBackground;
  webView->setBackgroundColor(transparent ? platform::Color::clearColor()
                                          : platform::Color{0, 0, 0, 1});
  webView->setContentMode(platform::ContentMode::Redraw);
  webView->setScalesPageToFit(false);
  webView->setProgressTimeout(kAdPageProgressTimeout);
  // A page cut short is not the ad; and the page speaks to the person only while the ad
  // can be seen (it stays transparent until it has loaded).
  webView->setFailsCutDocuments(true);
  webView->setDialogsOnlyWhileVisible(true);
  // Alpha 0 keeps the page unseen until webViewDidFinishLoad shows it. A failed load never shows
  // it at all.
  webView->setAlpha(0);
  // A raw pointer is kept because setView takes ownership. That pointer is what later callbacks
  // and the destructor use.
  webView_ = webView.get();
  setView(std::move(webView));
  becomeBridgeDelegate();
  delayedLoadRequest();
}

void MMHTMLAdViewController::loadResourcesFromAd() {
  if (!ad()) return;
  // An ad with a main file writes only the bridge script into its cache folder. No private folder
  // is made, and a later refresh does not write one either.
  if (ad()->mainFile) {
    indexPage_ = ad()->mainFile;
    if (const auto folder = getPath()) writeSharedInternalResourceFilesToPath(*folder);
    return;
  }
  // htmlResources comes before otherResources, and otherResources counts only if it has a page.
  // When neither applies, this logs, and any resources taken by the constructor stay in place and
  // are shown.
  if (ad()->htmlResources) return loadResourcesFromDict(ad()->htmlResources);
  if (ad()->otherResources && ad()->otherResources->contains("htmlString"))
    return loadResourcesFromDict(ad()->otherResources);
  Manager::logInternal("No HTML resources to load for ad " + ad()->adID.value_or("(null)"));
}

void MMHTMLAdViewController::loadResourcesFromDict(
    const std::optional<platform::Dictionary>& resources) {
  if (!resources) return;
  const platform::Dictionary& dictionary = *resources;
  htmlString_ = values::text(dictionary, "htmlString");
  // Only images fall back to other key names ("localImages", "localImageNames"). The other three
  // kinds are read from one key each.
  images_ = {valuesOf(dictionary, "images", "localImages"),
             namesOf(dictionary, "imageNames", "localImageNames")};
  jsFiles_ = {valuesOf(dictionary, "jsFiles"), namesOf(dictionary, "jsFileNames")};
  otherDataFiles_ = {valuesOf(dictionary, "otherDataFiles"), namesOf(dictionary, "otherDataFileNames")};
  otherTextFiles_ = {valuesOf(dictionary, "otherTextFiles"), namesOf(dictionary, "otherTextFileNames")};
  // Clearing resourcesPath_ first makes writeResourceFiles create a new mkdtemp folder. Each call
  // therefore gets a fresh folder, and the previous one's files are removed.
  deleteResourceFiles();
  writeResourceFiles();
}

// Static, and it ignores errors from creating the folder; any such problem shows up as a failed
// write. It returns false only when the atomic write fails, and logs that.
bool MMHTMLAdViewController::writeSharedInternalResourceFilesToPath(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto path = folder / MMJSBridge::coreJSFileName();
  const std::string script = MMJSBridge::coreJS();
  // Each load of a cached ad writes the script beside its page, and a write that must
  // reach the disk holds up the page's load: a file that holds the script already stays.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    // Only an exact match of the contents skips the write. A file that holds the script plus more
    // is rewritten, as is any file that is not a regular file.
    const auto current = platform::readWholeFile(path, nullptr, script.size());
    if (current && *current == script) return true;
  }
  platform::Error error;
  // An atomic write puts a new regular file in place of whatever sat there. When that was a
  // symlink, the link is replaced and its target is left untouched.
  if (!platform::writeFileAtomically(path, script, &error)) {
    Manager::logInternal("writing js file " + path.string() + " - FAILED - " + error.domain);
    return false;
  }
  return true;
}

// Returns false in two cases: no folder could be made, or some kind's item and name counts differ.
// A mismatch stops every kind after it. For example, 3 images with 2 names writes no images and no
// js files. Only the bridge script, written earlier, ends up on disk.
bool MMHTMLAdViewController::writeResourceFiles() {
  if (resourcesPath_.empty()) {
    // A private folder: names chosen by others cannot be predicted or shared.
    std::error_code ec;
    std::filesystem::create_directories(platform::AppHome::tmp(), ec);
    // mkdtemp swaps the trailing XXXXXX for a unique suffix in place and creates the directory
    // with owner-only mode 0700.
    std::string pattern = (platform::AppHome::tmp() / "MMHTMLAd.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      Manager::logInternal("writing HTML ad resources failed: no folder");
      return false;
    }
    // Set only after mkdtemp succeeds, so a failure leaves the path empty and a later call tries
    // again.
    resourcesPath_ = pattern;
  }
  Manager::logInternal("writing HTML ad resources to " + resourcesPath_.string());
  // Written before the lists are checked, so the script is there even when a count mismatch stops
  // everything else.
  writeSharedInternalResourceFilesToPath(resourcesPath_);
  struct Kind {
    const Files& files;
    const char* mismatch;
    const char* failure;
  };
  const Kind kinds[] = {
      {images_, "localImages and localImageNames have different count!", "writing image "},
      {jsFiles_, "localJSFiles and localJSFileNames have different count!", "writing js file "},
      {otherDataFiles_, "localOtherDataFiles and localOtherDataFileNames have different count!",
       "writing data file "},
      {otherTextFiles_, "localOtherTextFiles and localOtherTextFileNames have different count!",
       "writing file "},
  };
  for (const auto& kind : kinds) {
    if (kind.files.items.size() != kind.files.names.size()) {
      Manager::logInternal(kind.mismatch);
      return false;
    }
    for (std::size_t i = 0; i < kind.files.items.size(); ++i) {
      // A name that would resolve outside the folder, such as "../escape.txt", gets no path. It is
      // logged and skipped, and the remaining files are still written.
      const auto path = platform::childPath(resourcesPath_, kind.files.names[i]);
      if (!path) {
        Manager::logInternal(std::string(kind.failure) + kind.files.names[i] +
                             " - FAILED - not a name inside the ad's folder");
        continue;
      }
      const Value& item = kind.files.items[i];
      std::string bytes;
      // Data items are written as their raw bytes and string items as their text. Any other value
      // kind is skipped without a log line.
      if (const auto* data = item.asData()) bytes.assign(data->begin(), data->end());
      else if (const auto text = item.asString()) bytes = *text;
      else continue;
      std::error_code ec;
      // Names may include subfolders, so the parent directory is created before the write.
      std::filesystem::create_directories(path->parent_path(), ec);
      platform::Error error;
      if (!platform::writeFileAtomically(*path, bytes, &error))
        Manager::logInternal(std::string(kind.failure) + path->string() + " - FAILED - " +
                             error.domain);
    }
  }
  // Still true when single files were skipped or failed to write. Those appear only in the log.
  return true;
}

// Removes the folder and everything under it, ignoring errors. Clearing the path means the next
// write makes a new folder instead of reusing this name.
void MMHTMLAdViewController::deleteResourceFiles() {
  if (resourcesPath_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(resourcesPath_, ec);
  resourcesPath_.clear();
}

void MMHTMLAdViewController::delayedLoadRequest() {
  if (!webView_ || !ad()) return;
  const auto folder = getPath();
  // Without a main file, the dictionary's htmlString is loaded. The base is the private folder
  // when there is one, else the ad's folder. With neither, an empty base URL is passed.
  if (!indexPage_) {
    // The page's files lie in the private folder: that is where its links resolve.
    const auto base = !resourcesPath_.empty() ? resourcesPath_ : folder.value_or("");
    webView_->loadHTMLString(htmlString_.value_or(""),
                             base.empty() ? std::string() : platform::URL::fileURL(base) + "/");
    return;
  }
  Manager::logInternal(" URL loading: " + folder.value_or("").string());
  const auto mainFile = ad()->mainFilePath();
  // Both a missing main-file path and an unreadable or oversized file come out as no page.
  const auto page = mainFile ? readText(*mainFile) : std::nullopt;
  if (!page) {
    Manager::logInternal("could not read the main file of ad " + ad()->adID.value_or("(null)"));
    // A blank page is loaded instead, with the folder as base. The web view's load cycle still
    // runs for it.
    webView_->loadHTMLString("", folder ? platform::URL::fileURL(*folder) + "/" : std::string());
    return;
  }
  // Without an ad view the page is loaded as it was read, with its $$_X_$$ macros left unfilled.
  const std::string filled = adView() ? adView()->updateURLWithKeyValuePairs(*page) : *page;
  webView_->loadHTMLString(filled, platform::URL::fileURL(*folder) + "/");
}

// Hides the page, then rewrites the private folder from the file lists already held and reloads. A
// main-file ad gets no private folder; only its page is reloaded.
void MMHTMLAdViewController::refresh() {
  if (webView_) webView_->setAlpha(0);
  deleteResourceFiles();
  if (ad() && !ad()->mainFile) writeResourceFiles();
  delayedLoadRequest();
}

void MMHTMLAdViewController::viewWillDisappear(bool animated) {
  // Replaces the page with an empty document before the base class handles disappearing, so the
  // ad's scripts and timers stop with it.
  if (webView_) webView_->loadHTMLString("<html></html>", "");
  MedioraAdViewController::viewWillDisappear(animated);
}

bool MMHTMLAdViewController::shouldStartLoadWithRequest(platform::WebView& webView,
                                                        const platform::URLRequest& request,
                                                        platform::WebViewNavigationType navigationType) {
  // Wraps the request in a source built from the web view's current document URL, so both
  // navigation entry points reach the same decision below.
  return shouldStartLoadFromSource(webView, request, navigationType,
                                   platform::WebViewNavigationSource{true, webView.documentURL()});
}

bool MMHTMLAdViewController::shouldStartLoadFromSource(
    platform::WebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType navigationType,
    const platform::WebViewNavigationSource& source) {
  if (!ad()) return false;
  becomeBridgeDelegate();
  // Reset on every request, so the flag describes only the most recent navigation.
  lastURLLoadWasMMBridge_ = false;
  const auto parsed = platform::URL::parse(request.url());
  Manager::logInternal("Ad WebView got URL request: " + request.url() + ":" +
                       (parsed ? parsed->host() : std::string()) + " for nav type: " +
                       std::to_string(static_cast<int>(navigationType)));
  const bool allowed = MMJSBridge::sharedInstance().shouldStartLoadFromSource(
      webView, request, navigationType, source, adView(), pageFolder());
  // A refused navigation counts as one the bridge took over. A later load failure is then handed
  // on to the bridge as well.
  if (!allowed) lastURLLoadWasMMBridge_ = true;
  return allowed;
}

void MMHTMLAdViewController::webViewDidStartLoad(platform::WebView& webView) {
  becomeBridgeDelegate();
  MMJSBridge::sharedInstance().webViewDidStartLoad(webView);
}

void MMHTMLAdViewController::webViewDidFinishLoad(platform::WebView& webView) {
  becomeBridgeDelegate();
  MMJSBridge::sharedInstance().webViewDidFinishLoad(webView);
  // With no ad the slot type is 0, so the web view simply appears at once.
  const std::int32_t slotType = ad() ? ad()->adSlotType : 0;
  if (slotType == 5 || slotType == 6) {
    platform::View* shown = &webView;
    // An interstitial (slot type 5 or 6) fades to alpha 1 over 0.2 seconds. The named animation is
    // what the fade test looks for.
    platform::View::animate("fadeInInterstitial", 0.2, [shown] { shown->setAlpha(1); });
  } else {
    webView.setAlpha(1);
  }
  adDidFinishRendering();
}

void MMHTMLAdViewController::didFailLoadWithError(platform::WebView& webView,
                                                  const platform::Error& error) {
  becomeBridgeDelegate();
  // When the error carries no failing URL, "(null)" is logged in its place.
  const auto failing = error.userInfo.find(std::string(platform::kURLErrorFailingURLStringKey));
  Manager::logInternal("Ad WebView failed load with error: " + error.localizedDescription() +
                       " " + (failing == error.userInfo.end() ? "(null)" : failing->second));
  // A page replaced on purpose (a refresh, the ad going away) is no failure of the ad.
  const bool replaced =
      error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled;
  // A failed ad's page is stopped at once: nothing of it runs, or raises a dialog, any more.
  if (!replaced) webView.endPage();
  // The handle is taken before the bridge call. If the controller is destroyed during that call,
  // the failure report below is skipped.
  const platform::WeakHandle alive = weak_.handle();
  if (lastURLLoadWasMMBridge_)
    MMJSBridge::sharedInstance().webViewDidFailLoadWithError(webView, error);
  // A cancelled load is logged but not reported, and the page is not ended. Any other failure
  // reaches adDidFailRendering, and the page stays transparent.
  if (!replaced && alive.isAlive()) adDidFailRendering(error);
}

void MMHTMLAdViewController::viewDidLoad() {
  MedioraAdViewController::viewDidLoad();
  // Each device orientation notification is passed to the page through the bridge. The observation
  // is kept in a member.
  orientationObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kDeviceOrientationDidChangeNotification), nullptr,
      [this](const platform::Notification&) { orientationDidChange(); });
  // Touch capture stays on only when the ad has a click-through URL. With no ad, it is disabled as
  // well.
  if (!ad() || !ad()->clickThroughURLString) disableTouchCapture();
}

void MMHTMLAdViewController::orientationDidChange() {
  if (webView_) MMJSBridge::sharedInstance().sendDeviceOrientation(*webView_);
}

void MMHTMLAdViewController::bridgeDismissAd() {
  if (!ad()) return;
  const std::int32_t slotType = ad()->adSlotType;
  // 1024 by 768 in either orientation counts as tablet size, and is dismissed like slot types 5
  // and 6 whatever its slot type.
  const bool tabletSize = (ad()->width == 1024 && ad()->height == 768) ||
                          (ad()->width == 768 && ad()->height == 1024);
  if (slotType == 5 || slotType == 6 || tabletSize) {
    if (adView()) adView()->dismissInterstitial();
    // The exit code is recorded on the event only when there is one to record it on.
    if (mutableEvent())
      mutableEvent()->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::Dismissed)));
    return;
  }
  // Any other ad closes only through its modal controller, and nothing happens when there is none.
  if (modalAdVC()) modalAdVC()->dismissAd();
}

}  // namespace ads::mediora
