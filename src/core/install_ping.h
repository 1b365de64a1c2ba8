// core::BrevoraAnalytics: the install ping. At every launch the app tells the
// app-building service that it runs on this device, with one signed GET that goes through
// the shared download queue and never holds up the launch.
//
// The signature k is the upper-case MD5 of salt + device identifier + application key.
// The salt is a setting (kInstallPingSaltSetting) whose default is the value the service expects.
// When the configuration names no `brevora_host` the ping is skipped with a log line.
// A reply of exactly "OK" is stored under kAcknowledgementKey in the user defaults;
// nothing reads it, and the ping goes out again at the next launch all the same.
//
// Ownership: one instance per process, made on the first ping; it owns the pings in
// flight (the downloads) and is their sender.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url_download.h"
#include "platform/base/value.h"

namespace core {

class BrevoraAnalytics {
 public:
  static constexpr std::string_view kPath = "/analytics/log_application_download";
  static constexpr std::string_view kAcknowledgementKey =
      "has_successfully_sent_app_download_message";

  // Sends the ping (asynchronously). REQUIRES: main thread.
  static void logApplicationDownload();
  // Always false: the ping is sent at every launch.
  static bool hasApplicationDownloadBeenTracked() { return false; }

  // The ping's URL for the current configuration, device and salt; nothing when the
  // configuration names no brevora_host.
  [[nodiscard]] static std::optional<std::string> applicationDownloadURL();

  // The download's callback: stores the acknowledgement when the reply is exactly "OK".
  void applicationDownloadData(const std::string& data, URLDownload& urldownload,
                               const platform::Value& tag);

  // The process's instance, made on first use. REQUIRES: main thread.
  static BrevoraAnalytics& sharedInstance();
  // Pings whose reply has not been handled yet (tests).
  std::size_t pingsInFlight() const { return downloads_.size(); }
  // Drops the instance and with it any ping in flight (tests).
  static void resetForTesting();

 private:
  BrevoraAnalytics() = default;
  static std::shared_ptr<BrevoraAnalytics>& instance();
  void release(URLDownload& download);

  std::vector<std::unique_ptr<URLDownload>> downloads_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);  // the downloads' sender handle
};

}  // namespace core
