/*
 * Runs the web login flow and the extended-permission flow. The login page redirects to a success
 * URL, and the dialog takes the auth token from it. It exchanges the token for a session through
 * an FBRequest, either to the session's proxy URL or to the signed getSession method. It then
 * begins and resumes the session and closes. getSessionRequest_ holds the one outstanding
 * exchange. It is detached from this dialog whenever it is replaced, finished, or the dialog goes
 * away or is destroyed. The permission subclass shows its own page, and for offline_access it
 * switches to the login page in place.
 */
#include "social/fb_login_dialog.h"

#include <cstdlib>

#include "platform/net/url_connection.h"
#include "social/fb_session.h"

namespace social {

FBLoginDialog::FBLoginDialog(std::shared_ptr<FBSession> session) : FBDialog(std::move(session)) {}

FBLoginDialog::~FBLoginDialog() {
  // Detaching matters because a request in flight keeps itself alive and could otherwise call back
  // into a destroyed dialog.
  if (getSessionRequest_) getSessionRequest_->setDelegate(nullptr);
}

std::optional<std::string> FBLoginDialog::authToken(std::string_view url) {
  auto query = url.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kKey = "auth_token=";
  auto start = url.find(kKey, query + 1);
  if (start == std::string_view::npos) return std::nullopt;
  start += kKey.size();
  auto end = url.find('&', start);
  // With no "&", the length npos makes substr run to the end of the URL.
  return std::string(url.substr(start, end == std::string_view::npos ? end : end - start));
}

void FBLoginDialog::load() {
  loadURL(kLoginURL(), "GET",
          {{"fbclient", platform::Value("1")},
           {"connect_display", platform::Value("touch")},
           {"api_key", platform::Value(session() ? session()->apiKey() : std::string())},
           {"next", platform::Value("fbclient://success")}},
          {});
}

void FBLoginDialog::dialogDidSucceed(const std::string& url) {
  std::optional<std::string> token = authToken(url);
  // A success URL without a token, or a dialog without a session, is ignored and the dialog stays
  // open.
  if (!token || !session()) return;
  platform::Dictionary params{{"auth_token", platform::Value(*token)}};
  if (session()->apiSecret().empty()) {
    // An empty app secret means a proxy or client setup, so the server is asked to return a
    // session secret for signing later calls.
    params.insert_or_assign("generate_session_secret", platform::Value("1"));
  }
  // Detaching the earlier exchange first means only the newest reply reaches this dialog.
  if (getSessionRequest_) getSessionRequest_->setDelegate(nullptr);
  getSessionRequest_ = FBRequest::requestWithSession(session(), this);
  // A proxy receives the bare params unsigned, through FBRequest::post; otherwise FBRequest::call
  // adds the API fields and the signature.
  if (!session()->getSessionProxy().empty())
    getSessionRequest_->post(session()->getSessionProxy(), std::move(params));
  else
    getSessionRequest_->call("facebook.auth.getSession", std::move(params));
}

void FBLoginDialog::requestDidLoad(FBRequest&, const platform::Value& result) {
  const std::string uidText = result["uid"].stringValue();
  // A missing or non-numeric uid parses to 0, which the check below treats as no session. "1234"
  // gives 1234.
  const std::uint64_t uid = std::strtoull(uidText.c_str(), nullptr, 10);
  // Seconds since 1970 read in full: a 32-bit float would be minutes off.
  const double expires = result["expires"].doubleValue();
  std::optional<platform::Date> expiration;
  // An expires of 0 means no expiration date, so the session does not lapse by time.
  if (expires != 0) expiration = platform::Date::fromTimeIntervalSince1970(expires);
  getSessionRequest_.reset();
  if (uid == 0 || result["session_key"].stringValue().empty()) {
    // A reply without a session (a proxy that answered something else) is no login.
    return dismissWithError({std::string(platform::kURLErrorDomain),
                             platform::kURLErrorBadServerResponse,
                             {{"NSLocalizedDescription", "The reply holds no session."}}},
                            true);
  }
  // begin and resume notify the session's delegates, which may close and destroy this dialog. The
  // handle shows whether it is still there to dismiss.
  const platform::WeakHandle alive = weakHandle();
  std::shared_ptr<FBSession> s = session();
  s->begin(uid, result["session_key"].stringValue(), result["secret"].stringValue(), expiration);
  (void)s->resume();
  if (alive.isAlive()) dismissWithSuccess(true, true);
}

void FBLoginDialog::requestDidFailWithError(FBRequest&, const platform::Error& error) {
  getSessionRequest_.reset();
  dismissWithError(error, true);
}

void FBLoginDialog::dialogWillDisappear() {
  // Blurring the page's email field runs before anything else is torn down.
  webView().evaluateJavaScript("email.blur();");
  // The delegate is cleared before cancel, so the requestWasCancelled callback does not reach a
  // dialog that is disappearing.
  if (getSessionRequest_) {
    getSessionRequest_->setDelegate(nullptr);
    getSessionRequest_->cancel();
    getSessionRequest_.reset();
  }
  // After a successful login the session is already connected, so only a dialog closed without a
  // session cancels the login.
  if (session() && !session()->isConnected()) session()->cancelLogin();
}

// ---------------------------------------------------------------------------------------

FBPermissionDialog::FBPermissionDialog(std::shared_ptr<FBSession> session)
    : FBLoginDialog(std::move(session)) {}

void FBPermissionDialog::load() {
  // Unlike the login page, this request carries the current session key and the permission name.
  loadURL(kPermissionURL(), "GET",
          {{"display", platform::Value("touch")},
           {"api_key", platform::Value(session() ? session()->apiKey() : std::string())},
           {"session_key", platform::Value(session() ? session()->sessionKey() : std::string())},
           {"ext_perm", platform::Value(permission_)},
           {"next", platform::Value("fbclient:success")},
           {"cancel", platform::Value("fbclient:cancel")}},
          {});
}

void FBPermissionDialog::dialogDidSucceed(const std::string& url) {
  // Once the login page has replaced this one, its success URL is handled as a login.
  if (loggingIn_) return FBLoginDialog::dialogDidSucceed(url);
  // Any permission other than offline_access closes the dialog through FBDialog's plain success
  // handling.
  if (permission_ != "offline_access") return FBDialog::dialogDidSucceed(url);
  // Out of the web view's callback: the login page replaces this one.
  loggingIn_ = true;
  redirectTimer_ =
      platform::Timer::scheduled(std::chrono::milliseconds(10), platform::Timer::Repeats::No,
                                 // The timer is a member: it dies with the dialog.
                                 [this] { FBLoginDialog::load(); });
}

}  // namespace social
