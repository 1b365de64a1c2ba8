/*
 * Maps Glint request error codes to their messages and builds platform errors in the request
 * domain. GLARequestError copies the text attributes into the user information and then sets the
 * localized description from GLARequestErrorMessage.
 */
#include "ads/glint/gla_request_error.h"

#include <string>

namespace ads::glint {

std::string_view GLARequestErrorMessage(long code) {
  switch (code) {
    case kGLAErrorMissingClientOrKey:
      return "One of kGLAAdTopicClientID or kGLAAdPlaceKeyname is required";
    case kGLAErrorMissingCompanyOrAppName:
      return "Both kGLAAdTopicCompanyName and kGLAAdTopicAppName are required";
    case kGLAErrorMissingAppleID:
      return "An Application Apple ID is required";
    case kGLAErrorBadSizeProfile:
      return "kGLAAdPlaceSizeProfile value must be one of xl, l, m, s, or t";
    case kGLAErrorNoMatchingAd:
      return "No matching ad";
    case kGLAErrorApplicationInactive:
      return "Ads requests while application is inactive are ignored";
    // Code 7, the message-redirect code 8 and any unknown code all fall here.
    default:
      return "Invalid Glint Ad request.";
  }
}

platform::Error GLARequestError(long code, const platform::Dictionary& attributes) {
  platform::Error error;
  error.domain = std::string(kGLAErrorDomain);
  error.code = code;
  for (const auto& [key, value] : attributes) {
    // Attributes that are not texts are dropped.
    if (auto text = value.asString()) error.userInfo[key] = std::string(*text);
  }
  // This is set after the attributes, so an attribute with this key is overwritten.
  error.userInfo["NSLocalizedDescription"] =
      "Request Error: " + std::string(GLARequestErrorMessage(code));
  return error;
}

}  // namespace ads::glint
