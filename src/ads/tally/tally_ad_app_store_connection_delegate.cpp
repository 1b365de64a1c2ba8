/*
 * Follows an ad's redirect page until it reaches an App Store address, then opens it.
 * openReferralURL starts a connection with this object as its delegate and keeps the object alive
 * in the running list. Each redirect passes through willSendRequest, which counts it and either
 * continues, opens the store address, or refuses. Every way of ending, from a store hop, finished
 * load, failure or cancel, goes through finish, which stops the connection, turns the activity
 * indicator off, opens any address, and finally drops the object from the list.
 */
#include "ads/tally/tally_ad_app_store_connection_delegate.h"

#include <vector>

#include "ads/tally/tally_util.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::tally {

namespace {

// The redirects under way; each leaves the list when it ends. Main thread only.
std::vector<std::shared_ptr<TallyAdAppStoreConnectionDelegate>>& running() {
  // Allocated once and never freed, so the list stays usable even during exit.
  static auto* list = new std::vector<std::shared_ptr<TallyAdAppStoreConnectionDelegate>>();
  return *list;
}

std::string schemeOf(std::string_view url) {
  auto parsed = platform::URL::parse(url);
  // An address that does not parse has the empty scheme, which matches no store scheme.
  return parsed ? parsed->scheme() : std::string();
}

bool isHttp(std::string_view url) {
  auto parsed = platform::URL::parse(url);
  return parsed && parsed->isHttp();
}

void refuse(std::string_view why) {
  // The address itself carries the application key: only the reason is logged.
  TallyUtil::handleException(std::string("App Store redirect refused: ") + std::string(why));
}

}  // namespace

std::shared_ptr<TallyAdAppStoreConnectionDelegate>
TallyAdAppStoreConnectionDelegate::openReferralURL(std::string_view url) {
  if (!isHttp(url)) {
    refuse("the page is not an http address");
    platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
    return nullptr;
  }
  auto redirect = std::make_shared<TallyAdAppStoreConnectionDelegate>();
  redirect->connection_ = std::make_unique<platform::URLConnection>(
      platform::URLRequest(std::string(url)), redirect.get());
  // Starting before the push is harmless: callbacks come on the main run loop, after this returns.
  redirect->connection_->start();
  running().push_back(redirect);
  return redirect;
}

TallyAdAppStoreConnectionDelegate::~TallyAdAppStoreConnectionDelegate() = default;

bool TallyAdAppStoreConnectionDelegate::isStoreURL(std::string_view url) {
  const std::string scheme = schemeOf(url);
  return scheme == "itms" || scheme == "itms-apps";
}

std::optional<platform::URLRequest> TallyAdAppStoreConnectionDelegate::willSendRequest(
    platform::URLConnection&, const platform::URLRequest& request,
    const platform::HTTPURLResponse& redirectResponse) {
  // Each hop counts, so the eleventh redirect is refused.
  if (++redirects_ > kMaxRedirects) {
    refuse("too many redirects");
    finish(std::nullopt);
    return std::nullopt;
  }
  if (isStoreURL(request.url())) {
    // The store's own address cannot be loaded here; it is what the system opens.
    finish(request.url());
    return std::nullopt;
  }
  if (!isHttp(request.url())) {
    refuse("a redirect leads to the scheme \"" + schemeOf(request.url()) + "\"");
    finish(std::nullopt);
    return std::nullopt;
  }
  // The redirecting hop's address is what didFinishLoading opens if the chain ends at an http
  // page.
  iTunesURL_ = redirectResponse.url();
  return request;
}

void TallyAdAppStoreConnectionDelegate::didFinishLoading(platform::URLConnection&) {
  // When no hop redirected, iTunesURL_ is still empty and nothing is opened.
  finish(iTunesURL_);
}

void TallyAdAppStoreConnectionDelegate::didFailWithError(platform::URLConnection&,
                                                         const platform::Error& error) {
  TallyUtil::handleException(error);
  finish(std::nullopt);
}

void TallyAdAppStoreConnectionDelegate::cancel() {
  finish(std::nullopt);
}

void TallyAdAppStoreConnectionDelegate::finish(std::optional<std::string> url) {
  // A null connection means the redirect has already ended, so a second end does nothing.
  if (!connection_) return;
  connection_->cancel();
  // The connection may be the caller of this callback: it goes on a later turn.
  platform::RunLoop::current().releaseLater(
      std::shared_ptr<platform::URLConnection>(std::move(connection_)));
  auto& app = platform::Application::sharedApplication();
  app.setNetworkActivityIndicatorVisible(false);
  if (url) {
    iTunesURL_ = url;
    (void)app.openURL(*url);
  }
  // Removing the entry may release the last owner of this object, so this step comes last.
  auto& list = running();
  std::erase_if(list, [this](const auto& entry) { return entry.get() == this; });
}

std::size_t TallyAdAppStoreConnectionDelegate::runningCount() {
  return running().size();
}

void TallyAdAppStoreConnectionDelegate::resetForTesting() {
  // Works on a copy because each cancel removes its own entry from the list being walked.
  auto list = running();
  for (const auto& redirect : list) redirect->cancel();
  running().clear();
}

}  // namespace ads::tally
