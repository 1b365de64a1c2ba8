/*
 * Checks CountedAddress against tables of navigation URLs, each paired with whether it should
 * count, so that each spelling a page may use gets the verdict the server's reading implies.
 * expectMatches runs a table and labels each failure with its URL.
 */
#include "platform/ui/web_view_counted_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// One navigation and whether the address should claim it.
struct AddressCase {
  std::string url;
  bool counted;
};

void expectMatches(const CountedAddress& address, const std::vector<AddressCase>& cases) {
  for (const auto& c : cases) {
    // Names the failing URL, since one table holds many cases.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(address.matches(c.url), c.counted);
  }
}

// A page reaches the counting server by its name or its number, and the path in any case
// or with escapes: each is the address. Another path, port or named server is not.
TEST(CountedAddressTest, RecognisesTheAddressHoweverThePageWritesIt) {
  // The same table runs with the server stored by number and by name, so each form must accept the
  // other: mayBeSameServer lets a number or a localhost name through on either side.
  for (const char* server : {"http://127.0.0.1:8080/aclk", "http://localhost:8080/aclk"}) {
    SCOPED_TRACE(server);
    const auto address = CountedAddress::onServer(server);
    ASSERT_TRUE(address);
    expectMatches(*address, {
                                {"http://127.0.0.1:8080/aclk?x=1", true},
                                {"http://localhost:8080/aclk", true},
                                {"http://LOCALHOST.:8080/aclk", true},
                                {"http://a.localhost:8080/aclk", true},
                                {"https://127.0.0.1:8080/aclk", true},
                                {"http://0x7f.1:8080/aclk", true},
                                {"http://[::1]:8080/aclk", true},
                                {"http://127.0.0.1:8080/%61clk", true},
                                {"http://127.0.0.1:8080/%61CLK", true},
                                {"http://127.0.0.1:8080/ACLK/", true},
                                {"http://127.0.0.1:8080/aclk#top", true},
                                {"http://127.0.0.1:8081/aclk", false},
                                {"http://127.0.0.1/aclk", false},
                                {"http://127.0.0.1:8080/aclk2", false},
                                {"http://127.0.0.1:8080/x/aclk", false},
                                {"http://127.0.0.1:8080/%2561clk", false},
                                {"http://127.0.0.1:8080/", false},
                                {"ftp://127.0.0.1:8080/aclk", false},
                                {"not a url", false},
                            });
  }
  // A server set by name: its number may be its name's; another name is another server.
  const auto named = CountedAddress::onServer("https://Ads.Example/mm/click?id=3");
  ASSERT_TRUE(named);
  expectMatches(*named, {
                            {"https://ads.example/mm/click", true},
                            {"https://ads.example:443/mm/click?id=4", true},
                            {"https://ads.example./MM/%43lick", true},
                            {"https://192.0.2.7/mm/click", true},
                            {"http://ads.example/mm/click", false},  // port 80
                            {"https://other.example/mm/click", false},
                        });
  // A scheme other than http or https yields no address.
  EXPECT_FALSE(CountedAddress::onServer("mmbridge:clickthrough"));
  EXPECT_FALSE(CountedAddress::onServer("file:///aclk"));
}

TEST(CountedAddressTest, APathMayBeMatchedByItsBeginningOrItsEnd) {
  // With the prefix "/url", "/%55RL/next" decodes and folds to "/url/next", while "/x/url" begins
  // elsewhere.
  const auto prefix = CountedAddress::onServer("http://127.0.0.1:9/url", CountedAddress::Path::Prefix);
  ASSERT_TRUE(prefix);
  expectMatches(*prefix, {
                             {"http://127.0.0.1:9/url?q=x", true},
                             {"http://localhost:9/%55RL/next", true},
                             {"http://127.0.0.1:9/x/url", false},
                         });
  // With no host stored, any server passes and only the folded suffix "/handleclick.php5" decides;
  // "mailto:" fails before its path is read, as it is not http.
  const auto anywhere =
      CountedAddress::onAnyServer("/handleClick.php5", CountedAddress::Path::Suffix);
  expectMatches(anywhere, {
                              {"http://ads.example/a/handleclick.php5?auid=1", true},
                              {"https://other.example:8443/%68andleClick.PHP5", true},
                              // A malformed escape does not stop the others' decoding.
                              {"http://127.0.0.1/%zz/%68andleclick.php5", true},
                              {"http://127.0.0.1/handleclick.php", false},
                              {"mailto:x@handleclick.php5", false},
                          });
}

}  // namespace
}  // namespace platform
