/*
 * Builds the text an SMTP client sends after DATA, a slice per call, with a stage machine that
 * next() drives: header, then per part weigh, part header, body and separator, then the closing
 * dot. Weighing reads a part's body once to choose a plan, then sets at_ back to zero so writeBody
 * reads it again from the start. Every line of output passes through lines_, which keeps its CRLF
 * and dot-doubling state across calls. Base64 plans wrap at 76 columns across calls, and an
 * encoded body carries an unfinished group of three bytes into the next slice.
 */
#include "social/smtp_message_text.h"

#include <algorithm>

#include "codec/base64_additions.h"
#include "platform/base/string_utils.h"
#include "social/smtp_message.h"

namespace social {
namespace {

// Returns an empty view when the key is missing or asString() gives no value.
std::string_view partValue(const platform::Dictionary& part, std::string_view key) {
  auto it = part.find(key);
  return it == part.end() ? std::string_view() : it->second.asString().value_or("");
}

// A body sent as its own bytes: the labels that say no encoding was applied.
bool isUnencoded(std::string_view encoding) {
  using platform::asciiCaseInsensitiveEquals;
  // An empty label counts as unencoded, and case is ignored, so "8BIT" matches like "8bit".
  return encoding.empty() || asciiCaseInsensitiveEquals(encoding, "7bit") ||
         asciiCaseInsensitiveEquals(encoding, "8bit") ||
         asciiCaseInsensitiveEquals(encoding, "binary");
}

}  // namespace

namespace smtp {

// Every CR and LF is dropped except a CRLF followed by a blank or tab. For example "a\nb" gives
// "ab" and "a\r\n b" is kept whole. A CRLF at the very end is dropped, since the test needs a
// third byte after the CR.
std::string oneLine(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Only CR and LF are handled here; the blank that follows is copied on the next pass as an
    // ordinary character.
    if (c == '\r' && i + 2 < value.size() && value[i + 1] == '\n' &&
        (value[i + 2] == ' ' || value[i + 2] == '\t')) {
      out += "\r\n";
      ++i;
    } else if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

std::string lossyASCII(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';
    }
  }
  return out;
}

}  // namespace smtp

// CR, LF and CRLF each become one CRLF, and "\r\r\n" becomes two. Because afterCR survives between
// calls, a CR at the end of one slice and an LF at the start of the next still make a single
// break.
void SMTPMessageText::Lines::write(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size() + in.size() / 64 + 8);
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    // An LF right after a CR, even one from the previous call, belongs to that CR's break and is
    // skipped.
    if (afterCR) {
      afterCR = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      atLineStart = true;
      afterCR = c == '\r';
      ++i;
      continue;
    }
    // Only the first character of a line is checked, so "..a" at a line start goes out as "...a".
    if (atLineStart && c == '.' && doubleDots) out += '.';
    atLineStart = false;
    // The rest of the line goes in one piece.
    std::size_t end = i + 1;
    while (end < in.size() && in[end] != '\r' && in[end] != '\n') ++end;
    out.append(in.data() + i, end - i);
    i = end;
  }
}

// column survives between calls, so wrapping carries on where the previous slice stopped. Blanks
// and breaks in the input are dropped, which replaces any wrapping the text already had.
void SMTPMessageText::Base64Lines::write(std::string_view base64, std::string& out) {
  constexpr std::size_t kLineLength = 76;
  out.reserve(out.size() + base64.size() + base64.size() / kLineLength * 2 + 2);
  for (char c : base64) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // The break goes before the next character, so the last line has none.
    if (column == kLineLength) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  }
}

SMTPMessageText::SMTPMessageText(std::string header, std::vector<platform::Dictionary> parts,
                                 Body body)
    : header_(std::move(header)), parts_(std::move(parts)), body_(body) {}

std::string_view SMTPMessageText::partText() const {
  return partValue(parts_[part_], kSMTPPartMessageKey);
}

// Only weighing and body writing use up the budget, so the header, separators and terminator ride
// along for free. The max with 1 lets a budget of 0 still make progress. For example, with a
// budget of 100 and a 250-byte body the calls weigh 100, then 100, then the last 50, and that
// third call goes on to write the part header and the first 50 body bytes.
void SMTPMessageText::next(std::string& out, std::size_t budget) {
  std::size_t left = std::max<std::size_t>(budget, 1);
  while (stage_ != Stage::Done && left > 0) {
    switch (stage_) {
      case Stage::Header:
        out += header_;
        // With no parts, the header is followed directly by the terminator.
        stage_ = parts_.empty() ? Stage::End : Stage::Weigh;
        break;
      case Stage::Weigh:
        left -= weigh(left);
        break;
      case Stage::PartHeader:
        writePartHeader(out);
        stage_ = Stage::Body;
        break;
      case Stage::Body:
        left -= writeBody(out, left);
        break;
      case Stage::PartEnd: {
        const bool last = part_ + 1 == parts_.size();
        // Going through lines_ ends the body's last line before the separator, and the line start
        // it leaves is what the next part's header begins on. The last separator gets the closing
        // "--".
        lines_.write("\r\n--" + std::string(kBoundary) + (last ? "--\r\n" : "\r\n"), out);
        ++part_;
        stage_ = last ? Stage::End : Stage::Weigh;
        break;
      }
      case Stage::End:
        out += "\r\n.\r\n";
        stage_ = Stage::Done;
        break;
      case Stage::Done:
        break;
    }
  }
}

// Returns how many body bytes it scanned. That is 0 for labels it does not scan, such as
// quoted-printable, which keep their plan as AsItStands.
std::size_t SMTPMessageText::weigh(std::size_t budget) {
  const std::string_view encoding = partValue(parts_[part_], kSMTPPartContentTransferEncodingKey);
  const bool base64 = platform::asciiCaseInsensitiveEquals(encoding, "base64");
  const bool unencoded = isUnencoded(encoding);
  // What settles the plan: any long line; in an unencoded body of a 7-bit message, also
  // a byte outside ASCII. A quoted-printable body never has long lines, and other
  // encodings are the caller's.
  auto settled = [&] {
    return longLine_ || (unencoded && eightBit_ && body_ == Body::SevenBit);
  };
  const std::string_view text = partText();
  std::size_t read = 0;
  // Once settled, nothing more is scanned, because no later byte can change the plan.
  if ((base64 || unencoded) && !settled()) {
    read = std::min(budget, text.size() - at_);
    for (unsigned char c : text.substr(at_, read)) {
      if (c == '\r' || c == '\n') {
        lineLength_ = 0;
      } else if (++lineLength_ > kMaxMessageLineLength) {
        longLine_ = true;
      }
      eightBit_ |= c >= 0x80;
    }
    at_ += read;
    // There is more body and the plan is still open, so the stage stays Weigh and the next call
    // resumes at at_.
    if (at_ < text.size() && !settled()) return read;
  }
  if (base64 && longLine_) {
    plan_ = Plan::RewrapBase64;
  } else if (unencoded && settled()) {
    plan_ = Plan::EncodeBase64;
  } else {
    plan_ = Plan::AsItStands;
  }
  // Resets the scan, so writeBody reads the body from its first byte and the next part is weighed
  // from scratch.
  at_ = 0;
  lineLength_ = 0;
  longLine_ = eightBit_ = false;
  stage_ = Stage::PartHeader;
  return read;
}

// Values pass through oneLine, so a stray break in a value cannot start a new header line.
// Content-Disposition appears only when the part has that key. The EncodeBase64 plan replaces the
// part's own label with "base64".
void SMTPMessageText::writePartHeader(std::string& out) {
  const platform::Dictionary& part = parts_[part_];
  std::string lines;
  if (part.contains(kSMTPPartContentDispositionKey)) {
    lines += "Content-Disposition: " +
             smtp::oneLine(partValue(part, kSMTPPartContentDispositionKey)) + "\r\n";
  }
  lines += "Content-Type: " + smtp::oneLine(partValue(part, kSMTPPartContentTypeKey)) + "\r\n";
  lines += "Content-Transfer-Encoding: " +
           (plan_ == Plan::EncodeBase64
                ? std::string("base64")
                : smtp::oneLine(partValue(part, kSMTPPartContentTransferEncodingKey))) +
           "\r\n\r\n";
  lines_.write(lines, out);
}

std::size_t SMTPMessageText::writeBody(std::string& out, std::size_t budget) {
  const std::string_view text = partText();
  const std::size_t read = std::min(budget, text.size() - at_);
  const std::string_view slice = text.substr(at_, read);
  at_ += read;
  // Set once the whole body has been read. It triggers the per-part reset below and lets the last
  // partial group of three be encoded.
  const bool end = at_ == text.size();
  switch (plan_) {
    case Plan::AsItStands:
      lines_.write(slice, out);
      break;
    // scratch_ is rebuilt on each call, while base64Lines_ keeps its column, so lines of 76
    // continue across slices.
    case Plan::RewrapBase64:
      scratch_.clear();
      base64Lines_.write(slice, scratch_);
      lines_.write(scratch_, out);
      break;
    case Plan::EncodeBase64: {
      // Base64 carries the bytes exactly; the line breaks are the CRLFs they would have
      // travelled as. Groups of three encode alike in any slice, so only a last group
      // that is not whole waits for the next one.
      scratch_ = std::move(carry_);
      // The body's own breaks become CRLF before encoding, and no dots are doubled, so the decoded
      // bytes are the text as it would have travelled unencoded.
      encodedLines_.write(slice, scratch_);
      // For example, 10 bytes in the middle of a body encode 9, and 1 waits in carry_. At the end,
      // all 10 are encoded, with Base64 padding.
      const std::size_t whole = end ? scratch_.size() : scratch_.size() / 3 * 3;
      carry_.assign(scratch_, whole);
      scratch_.resize(whole);
      const std::string encoded = codec::encodeBase64ForData(platform::bytesOf(scratch_));
      scratch_.clear();
      base64Lines_.write(encoded, scratch_);
      lines_.write(scratch_, out);
      break;
    }
  }
  if (end) {
    at_ = 0;
    carry_.clear();
    // Each part's encoded text starts at a line start and at column 0.
    encodedLines_ = Lines{.doubleDots = false};
    base64Lines_ = Base64Lines{};
    stage_ = Stage::PartEnd;
  }
  return read;
}

}  // namespace social
