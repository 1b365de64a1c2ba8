#include "core/install_ping.h"

#include <algorithm>

#include "codec/md5.h"
#include "core/core_settings.h"
#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"

namespace core {

std::shared_ptr<BrevoraAnalytics>& BrevoraAnalytics::instance() {
  static std::shared_ptr<BrevoraAnalytics> shared;
  return shared;
}

BrevoraAnalytics& BrevoraAnalytics::sharedInstance() {
  std::shared_ptr<BrevoraAnalytics>& shared = instance();
  if (!shared) shared.reset(new BrevoraAnalytics());
  return *shared;
}

void BrevoraAnalytics::resetForTesting() {
  instance().reset();
}

std::optional<std::string> BrevoraAnalytics::applicationDownloadURL() {
  const platform::Value plist = GlobalVariables::getPlist();
  auto host = plist["brevora_host"].asString();
  if (!host || host->empty()) return std::nullopt;
  // A key given as a number reads as its decimal text; a missing key as "".
  const std::string application = plist["application"]["pk"].stringValue();
  const std::string build = plist["build"]["pk"].stringValue();
  const std::string device = platform::AppHome::deviceIdentifier();
  const std::string salt = platform::Settings::shared().get(kInstallPingSaltSetting);
  const std::string k = codec::MD5::hash(salt + device + application);
  // Plain text here: the download escapes what a URL cannot hold.
  return std::string(*host) + std::string(kPath) + "?udid=" + device + "&app=" + application +
         "&build=" + build + "&k=" + k;
}

void BrevoraAnalytics::logApplicationDownload() {
  if (hasApplicationDownloadBeenTracked()) return;
  BrevoraAnalytics& analytics = sharedInstance();
  std::optional<std::string> url = applicationDownloadURL();
  if (!url) {
    platform::log("install ping skipped: no brevora_host in the configuration");
    return;
  }
  platform::log("making call for application install");
  // The instance owns the download; `self` is only used while it exists (the download
  // does not call back once its sender handle has expired).
  BrevoraAnalytics* self = &analytics;
  auto download = std::make_unique<URLDownload>(
      std::move(*url), platform::WeakHandle(analytics.alive_),
      [self](const std::string& data, URLDownload& download, const platform::Value& tag) {
        self->applicationDownloadData(data, download, tag);
      },
      platform::Value());
  // A ping that fails is not retried before the next launch: let it go.
  download->setFailureHandler([self](URLDownload& failed) { self->release(failed); });
  analytics.downloads_.push_back(std::move(download));
}

void BrevoraAnalytics::release(URLDownload& download) {
  std::erase_if(downloads_, [&](const auto& d) { return d.get() == &download; });
}

void BrevoraAnalytics::applicationDownloadData(const std::string& data, URLDownload& urldownload,
                                               const platform::Value& tag) {
  (void)tag;
  const bool acknowledged = data == "OK";
  // `data` is the caller's own copy and outlives the download.
  release(urldownload);
  if (acknowledged) {
    platform::UserDefaults::standard().setObject(kAcknowledgementKey, platform::Value("OK"));
  }
}

}  // namespace core
