// FBRequest: one call of the Facebook REST interface, or one plain GET of a URL.
//
// A REST call (call()) is a method name and string parameters, signed with an MD5
// signature, posted as a multipart form over https to the REST server through its
// session's burst limiter (FBSession::send), and answered with an XML document that
// FBXMLHandler turns into dictionaries, arrays and strings. post() sends parameters to a
// URL of the caller's choosing (a session proxy) the same way, or, with no method set,
// loads the URL by GET with the parameters as its (escaped) query.
//
// Results: request:didLoad: gets the reply's root object; transport failures, replies
// that are not XML and "error_response" documents reach request:didFailWithError:. An
// "error_response" becomes an error of the API host's domain with the reply's
// error_code, its error_msg as description and its request_args (as text) under
// "request_args".
// Deadlines: a load that has not ended within the setting kFacebookDeadlineSetting
// (default 60 seconds), or kFacebookVideoDeadlineSetting (default 300) for a video
// upload, fails with NSURLErrorDomain kURLErrorTimedOut, however slowly the server
// trickles its reply (the idle time-out alone never ends such a load).
// Size: a reply body longer than the setting kFacebookMaxResponseBytesSetting (default
// 8 MB; replies are a few kilobytes of XML) fails the load with NSURLErrorDomain
// kURLErrorDataLengthExceedsMaximum as soon as it is announced or has arrived.
//
// Ownership: requests are shared (std::shared_ptr). Once sent, the session's queue and
// then the running load keep the request alive, so a caller may let it go; a caller that
// keeps it may cancel() it. The session is held weakly (a session that is gone takes its
// queue with it). The delegate is not owned: it cancels the request or clears the
// delegate before it dies.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/url_connection.h"
#include "social/social_settings.h"

namespace platform {
class Image;
}

namespace social {

class FBRequest;
class FBSession;

class FBRequestDelegate {
 public:
  virtual ~FBRequestDelegate() = default;
  virtual void requestLoading(FBRequest& /*request*/) {}
  virtual void requestDidReceiveResponse(FBRequest& /*request*/,
                                         const platform::URLResponse& /*response*/) {}
  // request:didLoad: with the reply's root object.
  virtual void requestDidLoad(FBRequest& /*request*/, const platform::Value& /*result*/) {}
  virtual void requestDidFailWithError(FBRequest& /*request*/, const platform::Error& /*error*/) {}
  virtual void requestWasCancelled(FBRequest& /*request*/) {}
};

class FBRequest : public std::enable_shared_from_this<FBRequest>,
                  private platform::URLConnectionDelegate {
 public:
  // An upload: a picture (sent as PNG) or raw bytes.
  struct ImageUpload {
    std::vector<std::uint8_t> png;  // the picture, PNG-encoded by the caller
  };
  using DataParam = std::variant<std::monostate, ImageUpload, platform::Data>;

  // Over the shared session (request, requestWithDelegate:).
  static std::shared_ptr<FBRequest> request(FBRequestDelegate* delegate = nullptr);
  // requestWithSession:, requestWithSession:delegate:, initWithSession:.
  static std::shared_ptr<FBRequest> requestWithSession(const std::shared_ptr<FBSession>& session,
                                                       FBRequestDelegate* delegate = nullptr);

  ~FBRequest() override;
  FBRequest(const FBRequest&) = delete;
  FBRequest& operator=(const FBRequest&) = delete;

  // call:params: and call:params:dataParam:. Without a session nothing is sent and the
  // delegate hears of the failure on the run loop.
  void call(std::string method, platform::Dictionary params, DataParam dataParam = {});
  // post:params:
  void post(std::string url, platform::Dictionary params);
  // Stops a running load and tells the delegate (requestWasCancelled:).
  void cancel();
  // Starts the load (called by the session).
  void connect();

  bool loading() const { return connection_ != nullptr; }
  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const platform::Dictionary& params() const { return params_; }
  const DataParam& dataParam() const { return dataParam_; }
  const platform::Value& userInfo() const { return userInfo_; }
  void setUserInfo(platform::Value info) { userInfo_ = std::move(info); }
  FBRequestDelegate* delegate() const { return delegate_; }
  void setDelegate(FBRequestDelegate* delegate) { delegate_ = delegate; }
  // When the load started (unset before).
  const std::optional<platform::Date>& timestamp() const { return timestamp_; }
  // The same moment on the run loops' clock, which the session's pacing reads.
  const std::optional<platform::TimePoint>& startTime() const { return startTime_; }
  // "<FBRequest method>", or the URL when there is no method.
  std::string description() const;

  // The signature text before hashing and the signature (generateSig), for `params`
  // signed for `method` with the session's secrets.
  static std::string signatureText(const platform::Dictionary& params, const std::string& method,
                                   const std::string& apiSecret, const std::string& sessionSecret);
  static std::string generateSig(const platform::Dictionary& params, const std::string& method,
                                 const std::string& apiSecret, const std::string& sessionSecret);
  // The multipart body (generatePostBody) of string parameters and an upload.
  static std::string generatePostBody(const platform::Dictionary& params,
                                      const DataParam& dataParam);
  // parseXMLResponse:error: the reply's root object, or nothing with *error set.
  static std::optional<platform::Value> parseXMLResponse(std::string_view data,
                                                         platform::Error* error);

 private:
  explicit FBRequest(std::weak_ptr<FBSession> session);

  std::string getURL() const;
  void sendThroughSession();
  void finishLoad();

  // platform::URLConnectionDelegate
  void didReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection&, std::string_view data) override;
  void didFinishLoading(platform::URLConnection&) override;
  void didFailWithError(platform::URLConnection&, const platform::Error& error) override;

  std::weak_ptr<FBSession> session_;
  FBRequestDelegate* delegate_ = nullptr;
  std::string url_;
  std::string method_;
  platform::Value userInfo_;
  platform::Dictionary params_;
  DataParam dataParam_;
  std::optional<platform::Date> timestamp_;
  std::optional<platform::TimePoint> startTime_;
  std::unique_ptr<platform::URLConnection> connection_;
  std::string responseText_;
  // Set while loading: the running load keeps the request alive.
  std::shared_ptr<FBRequest> keepAlive_;
  platform::WeakFactory weak_;  // last
};

}  // namespace social
