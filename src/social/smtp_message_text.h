// social::SMTPMessageText: the text of an SMTP message after DATA (its headers, its MIME
// parts and the closing ".") made a slice at a time, as the connection takes it, so that
// a big attachment neither holds the sending thread's loop while it is encoded nor sits
// in memory a second time as the text to send.
//
// Each part's body is weighed (a slice at a time as well) before its headers are written,
// and a body that the relay could refuse or mangle as it stands goes out in Base64 lines
// of 76 instead:
//  - a line longer than kMaxMessageLineLength, which servers refuse: a Base64 body is
//    re-wrapped, a 7bit, 8bit or binary one is encoded (its line breaks as CRLF) and
//    labelled "base64";
//  - bytes outside ASCII in a 7bit, 8bit or binary body of a message that is not sent as
//    8BITMIME (the relay did not offer it, or it was not declared): encoded and labelled
//    "base64", so a relay that takes only 7-bit text delivers it unchanged.
// Every line break becomes CRLF, and a "." that starts a line is doubled, so that nothing
// in a body can end the DATA phase early.
//
// Ownership: the text holds copies of the parts (which share their strings), so the
// message may change its own parts while this is being sent.
//
// Thread safety: one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace social {

class SMTPMessageText {
 public:
  enum class Body { SevenBit, EightBitMIME };

  // The longest line the message may hold, its CRLF left out (RFC 5321 4.5.3.1.6).
  static constexpr std::size_t kMaxMessageLineLength = 998;

  // `header`: the message's header lines, the blank line and the first separator line,
  // sent as they stand. `body`: EightBitMIME when the relay was told BODY=8BITMIME.
  SMTPMessageText(std::string header, std::vector<platform::Dictionary> parts, Body body);

  // Appends the next slice to `out`: the work of reading at most about `budget` bytes of
  // the parts' bodies (and the short header lines around them). A slice may add nothing
  // while a long body is weighed. Does nothing once done().
  void next(std::string& out, std::size_t budget);
  bool done() const { return stage_ == Stage::Done; }

  // The separator of the parts, the boundary of the multipart/mixed header.
  static constexpr std::string_view kBoundary = "SMTPMessage--Separator--Delimiter";

 private:
  enum class Stage { Header, Weigh, PartHeader, Body, PartEnd, End, Done };
  enum class Plan { AsItStands, RewrapBase64, EncodeBase64 };

  // Line breaks as CRLF and, with doubleDots, "." doubled at the start of a line, across
  // calls.
  struct Lines {
    bool atLineStart = true;
    bool afterCR = false;  // a LF next belongs to that CR's break
    bool doubleDots = true;
    void write(std::string_view in, std::string& out);
  };
  // Base64 text in lines of 76, blanks and line breaks dropped, across calls.
  struct Base64Lines {
    std::size_t column = 0;
    void write(std::string_view base64, std::string& out);
  };

  std::string_view partText() const;
  // Each returns the bytes of the body it read.
  std::size_t weigh(std::size_t budget);
  void writePartHeader(std::string& out);
  std::size_t writeBody(std::string& out, std::size_t budget);

  std::string header_;
  std::vector<platform::Dictionary> parts_;
  Body body_;
  Stage stage_ = Stage::Header;
  std::size_t part_ = 0;  // the part being weighed or written
  std::size_t at_ = 0;    // bytes of its body weighed, or written
  // What weighing found in the part so far.
  std::size_t lineLength_ = 0;
  bool longLine_ = false;
  bool eightBit_ = false;
  Plan plan_ = Plan::AsItStands;
  Lines lines_;             // the whole text after the header
  Lines encodedLines_{.doubleDots = false};  // the body's own breaks, before Base64
  Base64Lines base64Lines_;
  std::string carry_;       // bytes of an encoded body waiting for a whole group of three
  std::string scratch_;     // a slice between two steps
};

namespace smtp {

// A value for a header or command line: a CR or LF ends it nowhere. A folded line break
// (CRLF followed by a blank or a tab) is kept, since a part's own header values may fold.
[[nodiscard]] std::string oneLine(std::string_view value);

// Lossy ASCII: each character outside ASCII (a UTF-8 sequence) becomes one "?".
[[nodiscard]] std::string lossyASCII(std::string_view text);

}  // namespace smtp

}  // namespace social
