// GLARequestError: the errors the Glint ad controller reports to its delegate through
// loadFailed: one domain (kGLAErrorDomain), codes 1 to 7, and a description
// "Request Error: " followed by the code's message. The user information also carries
// the request attributes that were given as texts.
//
// The page's own failures ("loadFailed" and "showFailed" callbacks) come in the domain
// "GLAError" instead (kGLAPageErrorDomain), code 0.
//
// Thread safety: plain functions of their arguments.
#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace ads::glint {

inline constexpr std::string_view kGLAErrorDomain = "GLARequestErrorDomain";
inline constexpr std::string_view kGLAPageErrorDomain = "GLAError";
// The user-information key of the URL that a refused redirect named.
inline constexpr std::string_view kGLAErrorURLKey = "url";

enum GLARequestErrorCode : long {
  kGLAErrorMissingClientOrKey = 1,
  kGLAErrorMissingCompanyOrAppName = 2,
  kGLAErrorMissingAppleID = 3,
  kGLAErrorBadSizeProfile = 4,
  kGLAErrorNoMatchingAd = 5,
  kGLAErrorApplicationInactive = 6,
  kGLAErrorInvalidRequest = 7,
  // A redirect to a "gmsg" URL: a message of the page, never reported.
  kGLAErrorMessageRedirect = 8,
};

// The message of a code ("Invalid Glint Ad request." for 7 and any unknown code).
[[nodiscard]] std::string_view GLARequestErrorMessage(long code);

// errorWithCode:request:
[[nodiscard]] platform::Error GLARequestError(long code, const platform::Dictionary& attributes);

}  // namespace ads::glint
