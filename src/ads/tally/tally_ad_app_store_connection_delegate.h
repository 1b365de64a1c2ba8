// TallyAdAppStoreConnectionDelegate: follows the ad server's App Store redirect page to
// the store and hands the store's address to the system.
//
// The redirect chain is followed for at most kMaxRedirects hops, and only through http
// and https; a hop to the store's own schemes (itms, itms-apps) ends the chain there and
// that address is opened. When the chain ends at an http page instead, the address of
// the last hop that redirected is opened. Any other scheme, or a longer chain, is refused
// and logged; nothing is opened then.
//
// Ownership: a started redirect keeps itself alive until it ends or is cancelled; the
// caller may keep the returned handle to cancel it.
// Thread safety: main thread only (the connection runs on the main run loop).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/url_connection.h"

namespace ads::tally {

class TallyAdAppStoreConnectionDelegate final
    : public platform::URLConnectionDelegate,
      public std::enable_shared_from_this<TallyAdAppStoreConnectionDelegate> {
 public:
  static constexpr int kMaxRedirects = 10;

  // Starts following `url`; the running redirect, or null when the address is no http or
  // https URL.
  static std::shared_ptr<TallyAdAppStoreConnectionDelegate> openReferralURL(std::string_view url);

  // The store addresses the chain may end at.
  static bool isStoreURL(std::string_view url);

  // Stops following; nothing is opened. Turns the network activity indicator off.
  void cancel();
  bool isRunning() const { return connection_ != nullptr; }
  // The address kept so far (the last hop that redirected, or the store's).
  const std::optional<std::string>& iTunesURL() const { return iTunesURL_; }

  std::optional<platform::URLRequest> willSendRequest(
      platform::URLConnection& connection, const platform::URLRequest& request,
      const platform::HTTPURLResponse& redirectResponse) override;
  void didReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override {}
  void didReceiveData(platform::URLConnection&, std::string_view) override {}
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  // The redirects under way (tests).
  static std::size_t runningCount();
  // Tests: cancels every running redirect.
  static void resetForTesting();

  TallyAdAppStoreConnectionDelegate() = default;
  ~TallyAdAppStoreConnectionDelegate() override;

 private:
  // Ends the redirect: opens `url` when given, and lets the object go.
  void finish(std::optional<std::string> url);

  std::optional<std::string> iTunesURL_;
  int redirects_ = 0;
  std::unique_ptr<platform::URLConnection> connection_;
};

}  // namespace ads::tally
