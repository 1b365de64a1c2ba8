// Feeds arbitrary bytes to the reading of Facebook REST replies: the XML events turned into
// values, and the error_response check on top. A parse either succeeds with a root or
// fails with an error; never both, never neither.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/log.h"
#include "social/fb_request.h"
#include "social/fb_xml_handler.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ScopedLogCapture quiet;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  social::FBXMLHandler handler;
  const bool parsed = handler.parse(xml);
  check(parsed != handler.parseError().has_value());
  (void)handler.rootObject().description();

  platform::Error error;
  auto result = social::FBRequest::parseXMLResponse(xml, &error);
  check(result.has_value() == (parsed && handler.rootName() != "error_response"));
  if (!result) (void)error.localizedDescription();
  return 0;
}
