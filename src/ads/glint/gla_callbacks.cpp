#include "ads/glint/gla_callbacks.h"

#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_ad_view_controller.h"
#include "ads/glint/gla_request_error.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace ads::glint {

namespace {

// The path up to its parameters.
std::string_view methodPart(const std::string& path) {
  return std::string_view(path).substr(0, path.find(';'));
}

}  // namespace

GLACallbacks::GLACallbacks(GLAAdViewController& controller, GLAJavascriptRunner& javascriptRunner)
    : controller_(controller), javascriptRunner_(javascriptRunner) {}

GLACallbacks::~GLACallbacks() = default;

bool GLACallbacks::isCallbackURL(const platform::URL& url) {
  return url.scheme() == kGLACallbackScheme && methodPart(url.path()).size() > 1;
}

std::string GLACallbacks::callbackMethod(const platform::URL& url) {
  std::string method;
  for (char c : methodPart(url.path())) {
    if (c != '/') method += c;
  }
  return method;
}

platform::Dictionary GLACallbacks::callbackParams(const platform::URL& url) {
  platform::Dictionary params;
  const std::string& path = url.path();
  const std::size_t semicolon = path.find(';');
  if (semicolon == std::string::npos) return params;
  std::string_view rest = std::string_view(path).substr(semicolon + 1);
  while (true) {
    const std::size_t next = rest.find(';');
    const std::string_view piece = rest.substr(0, next);
    if (auto decoded = platform::replacingPercentEscapes(piece)) {
      const std::size_t equals = decoded->find('=');
      if (equals != std::string::npos) {
        params.insert_or_assign(decoded->substr(0, equals),
                                platform::Value(decoded->substr(equals + 1)));
      }
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return params;
}

platform::Error GLACallbacks::pageError(const platform::Dictionary& params) {
  platform::Error error;
  error.domain = std::string(kGLAPageErrorDomain);
  error.code = 0;
  auto message = params.find("message");
  error.userInfo["NSLocalizedDescription"] = message != params.end() && message->second.isString()
                                                 ? message->second.stringValue()
                                                 : std::string("unknown error");
  return error;
}

bool GLACallbacks::callMethod(std::string_view method, const platform::Dictionary& params) {
  callDelegate(method, params);
  return true;
}

void GLACallbacks::callDelegate(std::string_view method, const platform::Dictionary& params) {
  GLAAdViewControllerDelegate* delegate = controller_.delegate();
  if (!delegate) return;
  if (method == "loadSucceeded") {
    delegate->loadSucceeded(controller_, params);
  } else if (method == "loadFailed") {
    delegate->loadFailed(controller_, pageError(params));
  } else if (method == "showFailed") {
    delegate->showFailed(controller_, pageError(params));
  } else {
    delegate->pageCallback(controller_, method, params);
  }
}

}  // namespace ads::glint
