/*
 * Checks a request's defaults and its case-blind header handling, and checks that an HTTP response
 * reads its MIME type, charset and length from a response head built by hand.
 */
#include "platform/net/url_request.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/net/url_response.h"

namespace platform {
namespace {

TEST(URLRequestTest, DefaultsAndHeaderFieldsIgnoreCase) {
  URLRequest request("http://127.0.0.1/");
  EXPECT_EQ(request.httpMethod(), "GET");
  EXPECT_EQ(request.timeoutInterval(), 60.0);
  EXPECT_TRUE(request.httpShouldHandleCookies());
  EXPECT_EQ(request.cachePolicy(), URLRequest::CachePolicy::UseProtocolCachePolicy);

  request.setValue("a", "X-Thing");
  request.setValue("b", "x-thing");  // replaces, whatever the case
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(request.valueForHTTPHeaderField("X-THING"), "b");
  request.addValue("c", "X-Thing");
  // addValue joins onto the single existing entry with ", " instead of adding a second header.
  EXPECT_EQ(request.valueForHTTPHeaderField("x-thing"), "b, c");
  request.setValue(std::nullopt, "X-Thing");
  EXPECT_FALSE(request.valueForHTTPHeaderField("X-Thing"));
}

TEST(URLRequestTest, HTTPResponseReadsContentTypeAndLength) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string mimeType;
    std::string encoding;
    std::int64_t length;
  };
  // Each case gives the headers, then the expected lower-case MIME type, charset and length. A
  // length of -1 means no usable Content-Length, as with the non-numeric "x" or a chunked body
  // that also carries Content-Length: 7.
  const Case cases[] = {
      {{{"Content-Type", "text/html; charset=ISO-8859-1"}, {"Content-Length", "12"}},
       "text/html",
       "iso-8859-1",
       12},
      {{{"Content-Type", "Application/XML;charset=\"UTF-8\""}}, "application/xml", "utf-8", -1},
      {{{"Content-Type", "text/plain; format=flowed"}, {"Content-Length", "x"}},
       "text/plain",
       "",
       -1},
      {{{"Content-Length", "7"}, {"Transfer-Encoding", "chunked"}}, "", "", -1},
      {{}, "", "", -1},
  };
  for (const Case& c : cases) {
    HttpResponseMessage head;
    head.setStatus(200, 1, 1, "OK");
    for (const auto& [n, v] : c.headers) head.addHeader(n, v);
    head.setHeaderComplete();
    HTTPURLResponse response("http://127.0.0.1/a", head);
    // The cases have no names, so the first header value labels a failure.
    std::string label = c.headers.empty() ? "(none)" : c.headers.front().second;
    EXPECT_EQ(response.mimeType(), c.mimeType) << label;
    EXPECT_EQ(response.textEncodingName(), c.encoding) << label;
    EXPECT_EQ(response.expectedContentLength(), c.length) << label;
    EXPECT_EQ(response.statusCode(), 200);
    // For an HTTPURLResponse, asHTTP returns the object itself.
    EXPECT_EQ(response.asHTTP(), &response);
  }
}

}  // namespace
}  // namespace platform
