// The Twitter reply parsers of the pull family, on libxml2's text reader: the same replies
// and the same delegate contract as the event family (zu_twitter_xml_parser.h), but with
// values converted to typed objects. Nothing in the client selects them; they stand ready
// for callers that want typed records.
//
// Typed keys (other values are strings; an element without text leaves its key out):
//   statuses:  integers id, in_reply_to_user_id, in_reply_to_status_id; booleans
//              truncated, favorited; date created_at; `user` as a user record.
//   users:     integers id, followers_count, friends_count, favourites_count,
//              statuses_count; boolean protected.
//   messages:  integers id, sender_id, recipient_id; boolean protected; date created_at;
//              `sender` and `recipient` as user records.
//   misc:      one dictionary per `hash` (integers hourly-limit, remaining-hits,
//              reset-time-in-seconds), and for any other element with text a one-entry
//              dictionary of its name and text.
// Integers are 64-bit; booleans are true exactly for "true"; dates are read as
// "Tue Apr 07 22:52:51 +0000 2009" in UTC. Strings have "&gt;" and "&lt;" turned into
// ">" and "<". Each top-level record carries kSourceAPIRequestTypeKey.
//
// The reply is outside input: no entity substitution, no DTD loading, no network access.
// A reply that is not well-formed XML is reported as a failure.
//
// Use: ZuTwitterStatusesLibXMLParser::parserWithXML(...) parses at once and calls the
// delegate exactly once before it returns; it returns null (and calls nothing) only when
// no reader could be made.
//
// Ownership: the delegate is not owned. Thread safety: one parser on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"
#include "social/zu_twitter_parser_delegate.h"

namespace social {

// Which reply a pull parser reads.
enum class ZuTwitterReplyKind { Statuses, Users, Messages, Miscellaneous };

class ZuTwitterLibXMLParser {
 public:
  virtual ~ZuTwitterLibXMLParser();
  ZuTwitterLibXMLParser(const ZuTwitterLibXMLParser&) = delete;
  ZuTwitterLibXMLParser& operator=(const ZuTwitterLibXMLParser&) = delete;

  const std::string& identifier() const { return identifier_; }
  const std::string& URL() const { return url_; }
  const platform::Array& parsedObjects() const { return parsedObjects_; }

 protected:
  ZuTwitterLibXMLParser(ZuTwitterReplyKind kind, std::string identifier, std::int32_t requestType,
                        std::int32_t responseType, std::string url,
                        ZuTwitterParserDelegate* delegate);
  // Makes the reader and parses; false when no reader could be made.
  [[nodiscard]] bool run(std::string_view xml);

 private:
  class Reader;
  ZuTwitterReplyKind kind_;
  ZuTwitterParserDelegate* delegate_;
  std::string identifier_;
  std::int32_t requestType_;
  std::int32_t responseType_;
  std::string url_;
  platform::Array parsedObjects_;
};

// ZuTwitterStatusesLibXMLParser and its siblings (aliases below).
template <ZuTwitterReplyKind Kind>
class ZuTwitterLibXMLParserOf final : public ZuTwitterLibXMLParser {
 public:
  // parserWithXML:delegate:connectionIdentifier:requestType:responseType:URL:
  static std::unique_ptr<ZuTwitterLibXMLParser> parserWithXML(
      std::string_view xml, ZuTwitterParserDelegate* delegate, std::string identifier,
      std::int32_t requestType, std::int32_t responseType, std::string url = {}) {
    std::unique_ptr<ZuTwitterLibXMLParserOf> parser(new ZuTwitterLibXMLParserOf(
        Kind, std::move(identifier), requestType, responseType, std::move(url), delegate));
    if (!parser->run(xml)) return nullptr;
    return parser;
  }

 private:
  using ZuTwitterLibXMLParser::ZuTwitterLibXMLParser;
};

using ZuTwitterStatusesLibXMLParser = ZuTwitterLibXMLParserOf<ZuTwitterReplyKind::Statuses>;
using ZuTwitterUsersLibXMLParser = ZuTwitterLibXMLParserOf<ZuTwitterReplyKind::Users>;
using ZuTwitterMessagesLibXMLParser = ZuTwitterLibXMLParserOf<ZuTwitterReplyKind::Messages>;
using ZuTwitterMiscLibXMLParser = ZuTwitterLibXMLParserOf<ZuTwitterReplyKind::Miscellaneous>;

}  // namespace social
