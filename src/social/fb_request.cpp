/*
 * Builds, signs and sends REST API calls and reports their parsed XML replies to a delegate.
 * call() adds the standard fields (method, key, version, format) and, outside the auth methods,
 * the session key, call id and "ss" flag. It then signs the request and hands it to the session.
 * post() sends caller params to a given URL. connect starts the URL connection, buffers the body,
 * and on finish parses it and reports a result or an error. connection_ and keepAlive_ are set
 * together in connect and cleared together in finishLoad, so a request keeps itself alive for
 * exactly one load. Because shared_from_this is used, requests must be owned by a shared_ptr, as
 * request and requestWithSession return them.
 */
#include "social/fb_request.h"

#include <algorithm>
#include <cctype>

#include "codec/md5.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "social/fb_session.h"
#include "social/fb_xml_handler.h"

namespace social {
namespace {

constexpr std::string_view kGetSessionMethod = "facebook.auth.getSession";
constexpr std::string_view kCreateTokenMethod = "facebook.auth.createToken";
constexpr std::string_view kVideoUploadMethod = "facebook.video.upload";
// The idle time-out in seconds passed to each URLRequest; the settings-driven deadline in connect
// bounds the whole load.
constexpr double kTimeoutInterval = 180.0;

// Auth methods run before any session key exists, so they are signed with the app secret and get
// no session fields.
bool isAuthMethod(std::string_view method) {
  return method == kGetSessionMethod || method == kCreateTokenMethod;
}

std::string lowercaseHex(std::string hex) {
  for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

std::string formEscaped(std::string_view value) {
  return platform::addingPercentEscapes(value, platform::kFormUnreservedCharacters);
}

}  // namespace

std::shared_ptr<FBRequest> FBRequest::request(FBRequestDelegate* delegate) {
  return requestWithSession(FBSession::session(), delegate);
}

std::shared_ptr<FBRequest> FBRequest::requestWithSession(const std::shared_ptr<FBSession>& session,
                                                         FBRequestDelegate* delegate) {
  std::shared_ptr<FBRequest> request(new FBRequest(session));
  request->delegate_ = delegate;
  return request;
}

FBRequest::FBRequest(std::weak_ptr<FBSession> session) : session_(std::move(session)) {}

FBRequest::~FBRequest() = default;

std::string FBRequest::description() const {
  return "<FBRequest " + (method_.empty() ? url_ : method_) + ">";
}

std::string FBRequest::signatureText(const platform::Dictionary& params, const std::string& method,
                                     const std::string& apiSecret,
                                     const std::string& sessionSecret) {
  // Only string-valued params are signed; other value kinds are skipped.
  std::vector<const std::string*> names;
  for (const auto& [name, value] : params) {
    if (value.isString()) names.push_back(&name);
  }
  // The order ignores case, and the stable sort keeps dictionary order for names that differ only
  // in case.
  std::stable_sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) {
    return platform::caseInsensitiveCompare(*a, *b) < 0;
  });
  std::string text;
  for (const std::string* name : names) {
    text += *name;
    text += '=';
    text += *params.find(*name)->second.asString();
  }
  // Pairs are joined with no separator and the secret is appended. For {"b":"2","A":"1"}, a
  // non-auth method and session secret "ss", the text is "A=1b=2ss".
  if (isAuthMethod(method))
    text += apiSecret;
  else
    text += sessionSecret.empty() ? apiSecret : sessionSecret;
  return text;
}

std::string FBRequest::generateSig(const platform::Dictionary& params, const std::string& method,
                                   const std::string& apiSecret, const std::string& sessionSecret) {
  // The digest text is lowercased before it is used as "sig".
  return lowercaseHex(codec::MD5::hash(signatureText(params, method, apiSecret, sessionSecret)));
}

std::string FBRequest::generatePostBody(const platform::Dictionary& params,
                                        const DataParam& dataParam) {
  const std::string boundary(kStringBoundary);
  const std::string separator = "\r\n--" + boundary + "\r\n";
  // Each part ends with the separator, which opens the next part. For no params and no data, the
  // body "--B\r\n" becomes "--B--\r\n" after the trim below.
  std::string body = "--" + boundary + "\r\n";
  for (const auto& [name, value] : params) {
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value.stringValue();
    body += separator;
  }
  // At most one file part is added: PNG bytes named "photo", or raw data named "data". Any other
  // alternative adds nothing.
  if (const auto* image = std::get_if<ImageUpload>(&dataParam)) {
    body += "Content-Disposition: form-data; filename=\"photo\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body.append(image->png.begin(), image->png.end());
    body += separator;
  } else if (const auto* data = std::get_if<platform::Data>(&dataParam)) {
    body += "Content-Disposition: form-data; filename=\"data\"\r\n";
    body += "Content-Type: content/unknown\r\n\r\n";
    body.append(data->begin(), data->end());
    body += separator;
  }
  // The last separator becomes the closing delimiter ("--" after the boundary), without
  // which a multipart body is not complete.
  body.resize(body.size() - 2);
  body += "--\r\n";
  return body;
}

std::optional<platform::Value> FBRequest::parseXMLResponse(std::string_view data,
                                                           platform::Error* error) {
  FBXMLHandler handler;
  if (!handler.parse(data)) {
    // A parse failure copies the handler's error only when both the out-parameter and a handler
    // error exist.
    if (error && handler.parseError()) *error = *handler.parseError();
    return std::nullopt;
  }
  // An "error_response" root turns into an Error whose domain is the REST host, whose code is
  // error_code and whose description is error_msg.
  if (handler.rootName() == "error_response") {
    const platform::Value& root = handler.rootObject();
    platform::Error e;
    e.domain = platform::URL::parse(kAPIRestSecureURL()).value_or(platform::URL()).host();
    e.code = long(root["error_code"].integerValue());
    e.userInfo["NSLocalizedDescription"] = root["error_msg"].stringValue();
    if (root.contains("request_args"))
      e.userInfo["request_args"] = root["request_args"].description();
    platform::fail(error, std::move(e));
    return std::nullopt;
  }
  return handler.rootObject();
}

void FBRequest::call(std::string method, platform::Dictionary params, DataParam dataParam) {
  std::shared_ptr<FBSession> session = session_.lock();
  // Video uploads go to a separate endpoint; every other method uses the secure REST URL.
  url_ = method == kVideoUploadMethod ? kAPIVideoURL() : kAPIRestSecureURL();
  method_ = std::move(method);
  params_ = std::move(params);
  dataParam_ = std::move(dataParam);
  if (!session) {
    // Nobody to sign or send it: say so, as a load that could not start.
    platform::RunLoop::current().post(weak_.handle(), [this] {
      if (delegate_) {
        delegate_->requestDidFailWithError(
            *this, {std::string(platform::kURLErrorDomain),
                    platform::kURLErrorUnknown,
                    {{"NSLocalizedDescription", "There is no Facebook session."}}});
      }
    });
    return;
  }
  params_.insert_or_assign("method", platform::Value(method_));
  params_.insert_or_assign("api_key", platform::Value(session->apiKey()));
  params_.insert_or_assign("v", platform::Value(kAPIVersion));
  params_.insert_or_assign("format", platform::Value(kAPIFormat));
  if (!isAuthMethod(method_)) {
    params_.insert_or_assign("session_key", platform::Value(session->sessionKey()));
    // The call id is the current time in whole seconds ("%.0f").
    params_.insert_or_assign("call_id",
                             platform::Value(platform::formatDouble(
                                 platform::Date::now().timeIntervalSince1970(), "%.0f")));
    if (!session->sessionSecret().empty()) params_.insert_or_assign("ss", platform::Value("1"));
  }
  // The signature is computed last, over every field set above; "sig" itself is not yet in params_
  // unless the caller passed one.
  params_.insert_or_assign(
      "sig", platform::Value(
                 generateSig(params_, method_, session->apiSecret(), session->sessionSecret())));
  session->send(shared_from_this());
}

void FBRequest::post(std::string url, platform::Dictionary params) {
  url_ = std::move(url);
  params_ = std::move(params);
  // method_ is left as is, so a fresh request sent this way has its params put in the URL query by
  // connect.
  sendThroughSession();
}

void FBRequest::sendThroughSession() {
  // With a live session, the session does the sending; without one, the request connects directly.
  if (std::shared_ptr<FBSession> session = session_.lock())
    session->send(shared_from_this());
  else
    connect();
}

std::string FBRequest::getURL() const {
  if (params_.empty()) return url_;
  std::string query;
  for (const auto& [name, value] : params_) {
    if (!query.empty()) query += '&';
    query += formEscaped(name) + "=" + formEscaped(value.stringValue());
  }
  return url_ + (url_.find('?') == std::string::npos ? "?" : "&") + query;
}

void FBRequest::connect() {
  // A second connect while a load is running does nothing.
  if (connection_) return;
  // The delegate may let go of the request from inside its calls.
  auto self = shared_from_this();
  if (delegate_) delegate_->requestLoading(*this);
  // Method calls POST a multipart body to url_; without a method, the params travel in the query
  // string.
  platform::URLRequest request(method_.empty() ? getURL() : url_,
                               platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
                               kTimeoutInterval);
  request.setValue(std::string(kUserAgent), "User-Agent");
  if (!method_.empty()) {
    request.setHTTPMethod("POST");
    request.setValue("multipart/form-data; boundary=" + std::string(kStringBoundary),
                     "Content-Type");
    request.setHTTPBody(generatePostBody(params_, dataParam_));
  }
  timestamp_ = platform::Date::now();
  startTime_ = platform::Clock::now();
  responseText_.clear();
  // From here the request owns itself until finishLoad, so it survives when the caller drops its
  // pointer.
  keepAlive_ = std::move(self);
  // The idle time-out is long (uploads wait for the server) and a trickled byte resets it:
  // the deadline ends every load.
  // The reply, kept in memory, is bounded too.
  const bool video = method_ == kVideoUploadMethod;
  const platform::Settings& settings = platform::Settings::shared();
  platform::URLLoadLimits limits;
  limits.deadline = platform::durationFromSeconds(
      settings.get(video ? kFacebookVideoDeadlineSetting : kFacebookDeadlineSetting));
  limits.maxBodyBytes = settings.get(kFacebookMaxResponseBytesSetting);
  connection_ = std::make_unique<platform::URLConnection>(
      std::move(request), static_cast<platform::URLConnectionDelegate*>(this));
  connection_->setLimits(limits);
  connection_->start();
}

void FBRequest::cancel() {
  if (!connection_) return;
  // finishLoad releases keepAlive_, which may be the last owner, and the delegate is called
  // afterwards.
  auto self = shared_from_this();
  connection_->cancel();
  finishLoad();
  if (delegate_) delegate_->requestWasCancelled(*this);
}

void FBRequest::finishLoad() {
  responseText_.clear();
  responseText_.shrink_to_fit();
  // Safe from inside the connection's own callbacks.
  connection_.reset();
  keepAlive_.reset();
}

void FBRequest::didReceiveResponse(platform::URLConnection&,
                                   const platform::URLResponse& response) {
  // Each new response restarts the body, so bytes from an earlier response are not parsed with the
  // final one.
  responseText_.clear();
  if (delegate_) delegate_->requestDidReceiveResponse(*this, response);
}

void FBRequest::didReceiveData(platform::URLConnection&, std::string_view data) {
  responseText_ += data;
}

void FBRequest::didFinishLoading(platform::URLConnection&) {
  auto self = shared_from_this();
  platform::Error error;
  // The reply is parsed before finishLoad, because finishLoad clears and frees the buffer.
  std::optional<platform::Value> result = parseXMLResponse(responseText_, &error);
  finishLoad();
  if (!delegate_) return;
  if (result)
    delegate_->requestDidLoad(*this, *result);
  else
    delegate_->requestDidFailWithError(*this, error);
}

void FBRequest::didFailWithError(platform::URLConnection&, const platform::Error& error) {
  // The local reference keeps the request alive through finishLoad and the delegate call.
  auto self = shared_from_this();
  finishLoad();
  if (delegate_) delegate_->requestDidFailWithError(*this, error);
}

}  // namespace social
