// An app's AdLoomDelegate for the tests: each answer is a field the test sets (unset: the
// delegate does not answer), each notice is recorded by name, and which forms of the
// notices it implements is chosen per test.
//
// Thread safety: main thread only, as the client calls it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_delegate.h"

namespace ads::adloom {

// Answers each query from the public field of the same kind, and records notices in heard. A test
// sets the fields before the client asks.
class AdLoomTestDelegate : public AdLoomDelegate {
 public:
  // New: only the FromAd modal notices are recorded, and they return true. OldOnly: the FromAd
  // forms return false and record nothing, while the older forms' respondsTo queries return true.
  // None: neither form claims to be implemented.
  enum class Forms { New, OldOnly, None };

  // Answers (unset: not answered).
  std::optional<std::string> publisherIdAnswer = "pub-1234";
  // The older, view-less forms have no default. A test that leaves them unset gets an answer only
  // from the newer form.
  std::optional<std::string> oldPublisherIdAnswer;
  std::optional<platform::ViewController*> viewControllerAnswer;
  std::optional<platform::ViewController*> oldViewControllerAnswer;
  std::optional<platform::Color> backgroundColor, oldBackgroundColor;
  std::optional<platform::Color> primaryColor, oldPrimaryColor;
  std::optional<platform::Color> secondaryColor, oldSecondaryColor;
  std::optional<std::string> testActionForAd, testAction;
  std::optional<std::vector<std::string>> devices;
  std::optional<std::string> search, keywordsAnswer, genderAnswer, area, postal;
  std::optional<platform::Date> birth, timestamp;
  std::optional<double> latitude, longitude;
  std::optional<std::string> endpoint;
  bool hasLocation = false;
  bool hasMayAskForLocation = false;
  // Which forms of the modal notices it implements.
  Forms modalForms = Forms::New;

  // Every notice heard, by the name of the form that was called.
  std::vector<std::string> heard;
  // Runs inside each older modal notice, after it is recorded.
  std::function<void()> onOldForm;

  // Each override returns its field as it stands, so a test changes an answer between calls just
  // by assigning the field.
  std::optional<std::string> publisherIdForAd(AdLoomView*) override { return publisherIdAnswer; }
  std::optional<std::string> publisherId() override { return oldPublisherIdAnswer; }
  std::optional<platform::ViewController*> currentViewControllerForAd(AdLoomView*) override {
    return viewControllerAnswer;
  }
  std::optional<platform::ViewController*> currentViewController() override {
    return oldViewControllerAnswer;
  }

  // Result notices are recorded whatever modalForms says; only the modal notices depend on it.
  void didReceiveAd(AdLoomView*) override { heard.push_back("didReceiveAd"); }
  void didFailToReceiveAd(AdLoomView*) override { heard.push_back("didFailToReceiveAd"); }
  void didReceiveRefreshedAd(AdLoomView*) override { heard.push_back("didReceiveRefreshedAd"); }
  void didFailToReceiveRefreshedAd(AdLoomView*) override {
    heard.push_back("didFailToReceiveRefreshedAd");
  }

  // The bool reports whether the new form is implemented. It is false, with nothing recorded, when
  // modalForms is not New.
  bool willPresentFullScreenModalFromAd(AdLoomView*) override {
    return newForm("willPresentFullScreenModalFromAd");
  }
  bool didPresentFullScreenModalFromAd(AdLoomView*) override {
    return newForm("didPresentFullScreenModalFromAd");
  }
  bool willDismissFullScreenModalFromAd(AdLoomView*) override {
    return newForm("willDismissFullScreenModalFromAd");
  }
  bool didDismissFullScreenModalFromAd(AdLoomView*) override {
    return newForm("didDismissFullScreenModalFromAd");
  }
  bool applicationWillTerminateFromAd(AdLoomView*) override {
    // The trailing colon keeps this record apart from the older form's, which is recorded as
    // "applicationWillTerminateFromAd".
    return newForm("applicationWillTerminateFromAd:");
  }
  // The older forms record themselves whenever they are called, whatever modalForms is; only their
  // respondsTo queries follow it.
  void willPresentFullScreenModal() override { oldForm("willPresentFullScreenModal"); }
  bool respondsToWillPresentFullScreenModal() override { return modalForms == Forms::OldOnly; }
  void didPresentFullScreenModal() override { oldForm("didPresentFullScreenModal"); }
  bool respondsToDidPresentFullScreenModal() override { return modalForms == Forms::OldOnly; }
  void willDismissFullScreenModal() override { oldForm("willDismissFullScreenModal"); }
  bool respondsToWillDismissFullScreenModal() override { return modalForms == Forms::OldOnly; }
  void didDismissFullScreenModal() override { oldForm("didDismissFullScreenModal"); }
  bool respondsToDidDismissFullScreenModal() override { return modalForms == Forms::OldOnly; }
  void applicationWillTerminateFromAdWithoutView() override {
    oldForm("applicationWillTerminateFromAd");
  }
  bool respondsToApplicationWillTerminateFromAdWithoutView() override {
    return modalForms == Forms::OldOnly;
  }

  // Colours have a newer per-ad form and an older form, each backed by its own field, so a test
  // can tell which one the client asked.
  std::optional<platform::Color> adBackgroundColorForAd(AdLoomView*) override { return backgroundColor; }
  std::optional<platform::Color> primaryTextColorForAd(AdLoomView*) override { return primaryColor; }
  std::optional<platform::Color> secondaryTextColorForAd(AdLoomView*) override { return secondaryColor; }
  std::optional<platform::Color> adBackgroundColor() override { return oldBackgroundColor; }
  std::optional<platform::Color> primaryTextColor() override { return oldPrimaryColor; }
  std::optional<platform::Color> secondaryTextColor() override { return oldSecondaryColor; }
  std::optional<std::string> testAdActionForAd(AdLoomView*) override { return testActionForAd; }
  std::optional<std::string> testAdAction() override { return testAction; }
  std::optional<std::vector<std::string>> testDevices() override { return devices; }
  std::optional<std::string> searchString() override { return search; }
  std::optional<std::string> keywords() override { return keywordsAnswer; }
  std::optional<std::string> gender() override { return genderAnswer; }
  std::optional<platform::Date> dateOfBirth() override { return birth; }
  std::optional<std::string> areaCode() override { return area; }
  std::optional<std::string> postalCode() override { return postal; }
  std::optional<double> locationLatitude() override { return latitude; }
  std::optional<double> locationLongitude() override { return longitude; }
  std::optional<platform::Date> locationTimestamp() override { return timestamp; }
  std::optional<std::string> adserverEndpoint() override { return endpoint; }
  // These report whether the location queries are implemented, independently of whether latitude
  // and longitude are set.
  bool respondsToLocation() override { return hasLocation; }
  bool respondsToMayAskForLocation() override { return hasMayAskForLocation; }

 private:
  // Records the notice and answers true only under Forms::New. Under OldOnly or None, nothing is
  // heard.
  bool newForm(const char* name) {
    if (modalForms != Forms::New) return false;
    heard.push_back(name);
    return true;
  }
  void oldForm(const char* name) {
    heard.push_back(name);
    // onOldForm runs after the name is pushed, so a callback that reads heard already sees this
    // notice.
    if (onOldForm) onOldForm();
  }
};

}  // namespace ads::adloom
