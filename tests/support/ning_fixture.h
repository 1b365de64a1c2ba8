// A fixture for tests of the Ning service and screens: a fresh app home, a loopback server
// standing in for the Ning REST API, and a configured "ning" module for the network
// "harbourclub" (consumer key "ck", secret "c&s") with its hand-over to user defaults.
//
// Header-only: only test programs that link the social library include it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/global_variables.h"
#include "core/html_entities.h"
#include "http/http_request.h"
#include "platform/base/bundle.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "social/ning_domain_service.h"
#include "support/global_plist.h"
#include "support/request_fixture.h"
#include "support/temp_dir.h"

namespace testsupport {

inline constexpr const char* kNingLoginReply = R"({
  "success": true,
  "entry": {"author": "3kq9x", "oauthToken": "tok-1", "oauthTokenSecret": "tsecret-9"}
})";

// The modules of global.plist: one "ning" module for "harbourclub"; `secret` is written as
// XML text.
inline std::string ningModules(const std::string& secret) {
  return "<key>modules</key><array>"
         "<dict><key>fields</key><dict><key>name</key><string>Club</string>"
         "<key>type</key><string>ning</string><key>url</key><string>harbourclub</string></dict>"
         "<key>settings</key><dict><key>fields</key><dict>"
         "<key>key</key><string>ck</string><key>secret</key><string>" +
         core::stringByEncodingXMLEntities(secret) + "</string></dict></dict></dict></array>";
}

class NingFixture : public RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    // Credentials of other tests' logins stay out of this one.
    http::HTTPRequest::clearSession();
    apiBase.emplace(social::kNingAPIBaseSetting,
                    platform::Value("http://127.0.0.1:" + std::to_string(server.port())));
    platform::Bundle::setMain(bundle.path());
    writeConfiguration(" c&s\n");
    platform::UserDefaults::resetStandardForTesting();
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject("NING_CONSUMER_KEY", platform::Value("ck"));
    defaults.setObject("NING_SUBDOMAIN", platform::Value("harbourclub"));
  }
  void TearDown() override {
    core::GlobalVariables::resetForTesting();
    apiBase.reset();
    RequestFixture::TearDown();
  }

  void writeConfiguration(const std::string& secret) {
    writeGlobalPlist(bundle.path(), ningModules(secret));
  }

  TempDir bundle;
  std::optional<platform::ScopedSetting> apiBase;
};

}  // namespace testsupport
