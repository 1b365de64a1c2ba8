// GLAUtilities: the small services under the Glint ad controller: the hashed device
// identifier (the "muid" of ad requests and clicks), the application identifier, query
// appending for click and preference URLs, the object-literal encoder that puts a request
// into the ad page, web colour text, and the "TEST AD" watermark.
//
// The device identifier is the home's own (platform::AppHome::deviceIdentifier(), a
// random UUID kept in the home), hashed with MD5 before it goes anywhere.
//
// Text from outside never changes what a script or URL means: the object-literal encoder
// writes every key and text as a JavaScript string literal (safe inside a <script>
// element), and query appending escapes values as query components.
//
// Thread safety: main thread only (the application identifier is kept for the process).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/md5.h"
#include "platform/base/value.h"
#include "platform/net/url.h"
#include "platform/ui/color.h"
#include "platform/ui/ui_geometry.h"

namespace platform {
class View;
}

namespace ads::glint {

// The user default that keeps the application identifier.
inline constexpr std::string_view kGLAApplicationIdentifierKey = "GLAApplicationIdentifier";

// MD5 of the UTF-8 text of the device's unique identifier.
[[nodiscard]] codec::MD5::Digest HashedDeviceIdentifier();

class GLAUtilities {
 public:
  // HashedDeviceIdentifier as 32 upper-case hexadecimal digits.
  [[nodiscard]] static std::string deviceIdentifier();
  // HashedDeviceIdentifier as URL-safe Base64 without padding (22 characters).
  [[nodiscard]] static std::string deviceIdentifierBase64();
  // The user default "GLAApplicationIdentifier" when it is a non-empty text; otherwise a
  // new UUID, stored there. Kept for the process once read or made.
  [[nodiscard]] static std::string applicationIdentifier();
  static void resetApplicationIdentifierForTesting();

  // `url` with each entry appended to its query, in key order: "?" before the first when
  // the URL has no query, "&" otherwise, then the key as given and, when the value's text
  // is not empty, "=" and that text escaped as a query component (UTF-8, everything but
  // A-Z a-z 0-9 - . _ ~ escaped), so a value cannot add parameters. A null value counts as
  // empty. A fragment stays at the end. Keys are the caller's own names, written as they
  // are. Nothing when the result is no URL (a key with a blank).
  [[nodiscard]] static std::optional<platform::URL> appendQueryParameters(
      const platform::Dictionary& parameters, const platform::URL& url);
  [[nodiscard]] static std::optional<platform::URL> appendQueryKey(std::string_view key,
                                                                   const platform::Value& value,
                                                                   const platform::URL& url);

  // The JavaScript object literal of `dictionary`: "{", its entries ("key":value) in key
  // order joined by ",", "}".
  [[nodiscard]] static std::string dictionaryAsJSON(const platform::Dictionary& dictionary);
  // The literal of one value: a boolean as 1 or 0; an integer in decimal; a real as its
  // shortest text that reads back the same (POSIX form; NaN and Infinity as JavaScript
  // names them); text as a double-quoted string literal; a list as "[...]"; a dictionary
  // as above; null as "null"; data and dates as the string literal of their description.
  // Colours and URLs reach the encoder as text (web colour text, absolute URL text).
  [[nodiscard]] static std::string objectAsJSON(const platform::Value& value);

  // "rrggbb" (lower-case hex) for an opaque colour, else "rgba(r,g,b,a.aa)"; each
  // component is multiplied by 255 and rounded down.
  [[nodiscard]] static std::string webColorStringFromUIColor(platform::Color color);
  // Reads "rgba(r, g, b, a)" (0-255 components, alpha 0-1), or a hexadecimal 0xRRGGBB
  // ("14b869", "0x14b869") with alpha 1. Nothing for an empty text or an "rgba(" text that
  // does not read; other text without leading hex digits is black, as the platform's
  // scanner read it.
  [[nodiscard]] static std::optional<platform::Color> webColorStringToUIColor(
      std::string_view text);

  // The "TEST AD" overlay of `frame` (a GLAWatermarkView).
  [[nodiscard]] static std::unique_ptr<platform::View> watermarkView(platform::Rect frame);
};

}  // namespace ads::glint
