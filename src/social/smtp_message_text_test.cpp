// The message text made a slice at a time: the same text whatever the slices, and each
// body in a form the relay takes.
#include "social/smtp_message_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "codec/base64_additions.h"
#include "platform/base/string_utils.h"
#include "social/smtp_message.h"

namespace social {
namespace {

constexpr std::string_view kHeader = "Subject:x\r\n\r\n--SMTPMessage--Separator--Delimiter\r\n";

platform::Dictionary part(std::string_view encoding, std::string_view text) {
  return {{std::string(kSMTPPartContentTypeKey), "text/plain; charset=UTF-8"},
          {std::string(kSMTPPartMessageKey), text},
          {std::string(kSMTPPartContentTransferEncodingKey), encoding}};
}

std::string wholeText(const std::vector<platform::Dictionary>& parts, SMTPMessageText::Body body,
                      std::size_t budget) {
  SMTPMessageText text{std::string(kHeader), parts, body};
  std::string out;
  for (int calls = 0; !text.done(); ++calls) {
    if (calls > 1000000) return "<never done>";
    text.next(out, budget);
  }
  return out;
}

TEST(SmtpMessageTextTest, SlicesOfAnySizeMakeTheSameText) {
  // Line breaks and points where a slice may cut them: CR LF pairs, bare CRs before LFs,
  // points at line starts, bodies ending in CR; a body encoded for a long line, one
  // encoded for text outside ASCII, one re-wrapped.
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes += char(i * 37 + 11);
  const std::vector<platform::Dictionary> parts = {
      part("8bit", ".a\r\n.b\r\r\n\n.\r.\r"),
      part("8bit", "short\r\n" + std::string(1200, 'w') + "\r\n.\r\nend\r"),
      part("8bit", "Gr\xc3\xbc\xc3\x9f" "e\r\n.\rz\xc3\xa9\r"),
      part("base64", codec::encodeBase64ForData(platform::bytesOf(bytes))),
      part("binary", bytes),
      part("quoted-printable", "Gr=C3=BC=C3=9Fe\r\n.=\r\n"),
      part("8bit", ""),
  };
  for (auto body : {SMTPMessageText::Body::SevenBit, SMTPMessageText::Body::EightBitMIME}) {
    const std::string whole = wholeText(parts, body, SIZE_MAX);
    ASSERT_TRUE(whole.ends_with("Delimiter--\r\n\r\n.\r\n"));
    for (std::size_t budget : {1, 2, 3, 4, 5, 7, 64, 1000}) {
      SCOPED_TRACE(::testing::Message() << "body " << int(body) << ", slices of " << budget);
      EXPECT_EQ(wholeText(parts, body, budget), whole);
    }
  }
}

// The text between the part's blank line and the next separator, and its encoding label.
struct SentBody {
  std::string encoding;
  std::string text;
};
SentBody sentBody(const std::string& message) {
  constexpr std::string_view kLabel = "Content-Transfer-Encoding: ";
  const auto label = message.find(kLabel);
  const auto blank = message.find("\r\n\r\n", label);
  const auto end = message.find("\r\n--SMTPMessage", blank);
  if (label == std::string::npos || blank == std::string::npos || end == std::string::npos) {
    return {"<malformed>", message};
  }
  return {message.substr(label + kLabel.size(), blank - label - kLabel.size()),
          message.substr(blank + 4, end - blank - 4)};
}

TEST(SmtpMessageTextTest, BodiesARelayWouldRefuseGoInBase64) {
  using Body = SMTPMessageText::Body;
  const std::string greeting = "Gr\xc3\xbc\xc3\x9f" "e\n..";
  const std::string longest(SMTPMessageText::kMaxMessageLineLength, 'x');
  struct Case {
    const char* name;
    const char* encoding;
    std::string text;
    Body body;
    const char* sentAs;  // the label it goes with
    std::string sent;    // the body as it goes, or as Base64 decodes it
  };
  const Case cases[] = {
      {"8-bit text, 8BITMIME", "8bit", greeting, Body::EightBitMIME, "8bit",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n..."},
      {"8-bit text, 7-bit relay", "8bit", greeting, Body::SevenBit, "base64",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n.."},
      {"labelled 7bit", "7bit", greeting, Body::SevenBit, "base64", "Gr\xc3\xbc\xc3\x9f" "e\r\n.."},
      {"labelled binary", "binary", greeting, Body::SevenBit, "base64",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n.."},
      {"no label", "", greeting, Body::SevenBit, "base64", "Gr\xc3\xbc\xc3\x9f" "e\r\n.."},
      {"upper-case label", "8BIT", greeting, Body::SevenBit, "base64",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n.."},
      {"ASCII text, 7-bit relay", "8bit", "plain\nASCII", Body::SevenBit, "8bit",
       "plain\r\nASCII"},
      {"quoted-printable is the caller's", "quoted-printable", "Gr=C3=BC=C3=9Fe", Body::SevenBit,
       "quoted-printable", "Gr=C3=BC=C3=9Fe"},
      {"the longest line taken", "8bit", longest, Body::EightBitMIME, "8bit", longest},
      {"one byte longer", "8bit", longest + "x", Body::EightBitMIME, "base64", longest + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SentBody sent = sentBody(wholeText({part(c.encoding, c.text)}, c.body, 100));
    EXPECT_EQ(sent.encoding, c.sentAs);
    if (sent.encoding != "base64") {
      EXPECT_EQ(sent.text, c.sent);
      continue;
    }
    const platform::Data decoded = codec::decodeBase64ForString(sent.text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.sent);
    EXPECT_TRUE(std::all_of(sent.text.begin(), sent.text.end(),
                            [](unsigned char ch) { return ch < 0x80; }));
  }
}

}  // namespace
}  // namespace social
