#include "ads/adloom/adloom_url_download.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_settings.h"
#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/thread.h"
#include "platform/device/device_info.h"
#include "platform/net/url_response.h"

namespace ads::adloom {
namespace {

// The request's "isu" value (the hashed device id) as description() shows it.
std::string maskedISU(std::string url) {
  std::size_t at = 0;
  while ((at = url.find("isu=", at)) != std::string::npos) {
    const bool startsPair = at > 0 && (url[at - 1] == '?' || url[at - 1] == '&' || url[at - 1] == ';');
    at += 4;
    if (!startsPair) continue;
    const std::size_t end = url.find_first_of("&;#", at);
    url.replace(at, (end == std::string::npos ? url.size() : end) - at, "(hidden)");
  }
  return url;
}

}  // namespace

AdLoomURLDownload::AdLoomURLDownload() = default;

AdLoomURLDownload::~AdLoomURLDownload() = default;

void AdLoomURLDownload::loadContentsOfURLAtString(std::string_view url) {
  loadContentsOfURLAtString(url, std::nullopt, std::nullopt);
}

void AdLoomURLDownload::loadContentsOfURLAtString(std::string_view url,
                                                  std::optional<std::string> postBody,
                                                  std::optional<std::string> contentType) {
  // An earlier load of this download is given up.
  activeConnection_.reset();
  weak_.invalidateHandles();
  data_.clear();
  error_.reset();

  targetURL_ = platform::trimWhitespaceAndNewlines(url);
  redirectFreeURL_ = platform::URL::parse(targetURL_);
  if (targetURL_.empty()) return failWith(kCodeBadURL, "The URL is empty.");
  // Only the web is fetched: a server-chosen file: or other scheme reads nothing here.
  if (!redirectFreeURL_ || !redirectFreeURL_->isHttp())
    return failWith(kCodeBadURL, "The URL is not an http or https URL.");

  platform::URLRequest request(targetURL_, cachePolicy_, kTimeoutInterval);
  request.setValue(userAgent(), "USER-AGENT");
  if (auto isu = hashedISU()) request.setValue(*isu, "X-ADLOOM-ISU");
  if (postBody) {
    request.setHTTPMethod("POST");
    request.setHTTPBody(std::move(*postBody));
    request.setValue(contentType.value_or("application/x-www-form-urlencoded"), "CONTENT-TYPE");
  }
  maxBytes_ = maxDownloadBytes();
  performRequest(std::move(request));
}

void AdLoomURLDownload::performRequest(platform::URLRequest request) {
  // The request's time-out bounds the whole exchange, not only its silences: a server
  // that trickles must not hold a banner, a click or a launch for ever.
  const auto deadline = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(kTimeoutInterval));
  if (!inBackground_) {
    activeConnection_ = std::make_unique<platform::URLConnection>(std::move(request), this);
    activeConnection_->scheduleInRunLoop(platform::RunLoop::main());
    activeConnection_->setLimits(platform::URLLoadLimits{deadline, maxBytes_});
    activeConnection_->start();
    return;
  }
  // The thread owns copies of everything it needs; its result comes back to the main loop
  // through a weak handle, so a download cancelled or destroyed meanwhile never hears it.
  platform::Thread::detach([request = std::move(request), maxBytes = maxBytes_,
                            target = weak_.handle(), self = this, deadline] {
    platform::Error error;
    // The exit does not wait for an ad or its images, and nobody is left to hear of them.
    std::optional<std::string> body = platform::URLConnection::sendSynchronousRequest(
        request, nullptr, &error, maxBytes,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline),
        &platform::Thread::isExiting);
    if (platform::Thread::isExiting()) return;
    platform::performOnMainThread(
        target,
        // `self` is alive here: the main loop drops this task once `target` expires, and
        // the download expires its handles when it is destroyed or gives up a load.
        [self, body = std::move(body), error = std::move(error)]() mutable {
          self->finishBackground(std::move(body), error);
        },
        platform::WaitUntilDone::No);
  });
}

void AdLoomURLDownload::finishBackground(std::optional<std::string> body,
                                         const platform::Error& error) {
  if (body) {
    data_ = std::move(*body);
    return succeed();
  }
  data_.clear();
  platform::Error failure{std::string(kAdLoomURLDownloadErrorDomain), error.code, error.userInfo};
  failWith(std::move(failure));
}

void AdLoomURLDownload::cancel() {
  activeConnection_.reset();
  weak_.invalidateHandles();
  data_.clear();
  successSelector_ = nullptr;
  failureSelector_ = nullptr;
}

void AdLoomURLDownload::succeed() {
  activeConnection_.reset();
  // A copy: the owner may destroy this download, and the callback with it, while it runs.
  Callback callback = successSelector_;
  if (callback) callback(*this);
}

void AdLoomURLDownload::failWith(long code, std::string description) {
  failWith(platform::Error{std::string(kAdLoomURLDownloadErrorDomain),
                           code,
                           {{"NSLocalizedDescription", std::move(description)}}});
}

void AdLoomURLDownload::failWith(platform::Error error) {
  activeConnection_.reset();
  data_.clear();
  error_ = std::move(error);
  Callback callback = failureSelector_;
  if (callback) callback(*this);
}

std::string AdLoomURLDownload::description() const {
  return "<AdLoomURLDownload " + platform::addressText(this) + " identifier:" + identifier_ +
         " url:" + maskedISU(targetURL_) + ">";
}

std::optional<platform::URLRequest> AdLoomURLDownload::willSendRequest(
    platform::URLConnection&, const platform::URLRequest& request,
    const platform::HTTPURLResponse&) {
  // Every target is recorded, also one the connection will refuse to load (a store's own
  // scheme): where a chain leads is what the owner wants to know.
  redirectFreeURL_ = platform::URL::parse(request.url());
  return request;
}

void AdLoomURLDownload::didReceiveResponse(platform::URLConnection&,
                                           const platform::URLResponse& response) {
  data_.clear();
  if (auto* http = dynamic_cast<const platform::HTTPURLResponse*>(&response);
      http && http->statusCode() >= 400) {
    failWith(kCodeServerError, "The server answered with status " +
                                   std::to_string(http->statusCode()) + ".");
  }
}

// The connection keeps the body within maxBytes_ (its limits).
void AdLoomURLDownload::didReceiveData(platform::URLConnection&, std::string_view data) {
  data_.append(data);
}

void AdLoomURLDownload::didFinishLoading(platform::URLConnection&) {
  succeed();
}

void AdLoomURLDownload::didFailWithError(platform::URLConnection&, const platform::Error& error) {
  data_.clear();
  platform::Error failure{std::string(kAdLoomURLDownloadErrorDomain), kCodeConnectionFailed,
                          error.userInfo};
  failure.userInfo["NSUnderlyingErrorCode"] = std::to_string(error.code);
  failWith(std::move(failure));
}

// ---- Process-wide values and query coding

namespace {

std::string buildUserAgent() {
  std::string model = platform::DeviceInfo::model();
  if (model == "iPad" && platform::DeviceInfo::userInterfaceIdiom() != platform::UserInterfaceIdiom::Pad)
    model = "iPad compatibility";
  std::string version = platform::DeviceInfo::systemVersion();
  std::replace(version.begin(), version.end(), '.', '_');
  const std::string locale =
      platform::lowercase(AdLoomLocalizer::sharedLocalizer().currentLocale().value_or(""));
  const platform::Value sdkName = platform::Bundle::main().objectForInfoDictionaryKey("DTSDKName");
  const auto sdk = sdkName.asString();
  return "Mozilla/5.0 (" + model + "; U; CPU " + platform::DeviceInfo::systemName() + " " +
         version + " like Mac OS X; HW " + platform::DeviceInfo::hardwareMachine() + "; " +
         locale + ") AppleWebKit/525.18.1 (KHTML, like Gecko) (AdLoom-iSDK-" +
         std::string(kAdLoomVersion) + (sdk ? "; " + std::string(*sdk) : std::string()) + ")";
}

std::mutex userAgentMutex;
std::optional<std::string> sharedUserAgent;  // guarded by userAgentMutex

}  // namespace

std::string AdLoomURLDownload::userAgent() {
  std::lock_guard lock(userAgentMutex);
  if (!sharedUserAgent) sharedUserAgent = buildUserAgent();
  return *sharedUserAgent;
}

void AdLoomURLDownload::resetUserAgentForTesting() {
  std::lock_guard lock(userAgentMutex);
  sharedUserAgent.reset();
}

std::optional<std::string> AdLoomURLDownload::hashedISU() {
  const std::string identifier = platform::AppHome::deviceIdentifier();
  if (identifier.empty()) return std::nullopt;
  return codec::MD5::hash(identifier);
}

std::string AdLoomURLDownload::encodeURL(std::string_view text) {
  return platform::addingPercentEscapes(text, platform::kOAuthUnreservedCharacters);
}

std::string AdLoomURLDownload::queryStringFromDictionary(const platform::Dictionary& params) {
  std::string query;
  for (const auto& [key, value] : params) {
    if (!query.empty()) query += '&';
    query += encodeURL(key);
    query += '=';
    query += encodeURL(value.stringValue());
  }
  return query;
}

platform::Dictionary AdLoomURLDownload::dictionaryFromQueryString(
    std::optional<std::string_view> query) {
  platform::Dictionary result;
  if (!query) return result;
  std::string_view rest = *query;
  while (true) {
    const std::size_t end = rest.find_first_of("&;");
    const std::string_view piece = rest.substr(0, end);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
      auto key = platform::replacingPercentEscapes(piece.substr(0, equals));
      auto value = platform::replacingPercentEscapes(piece.substr(equals + 1));
      if (key && value) result.insert_or_assign(platform::lowercase(*key), std::move(*value));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

}  // namespace ads::adloom

