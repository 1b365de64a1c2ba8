/*
 * Builds the body of an HTML form request. The add and set methods collect text values and file or
 * data parts in order, and buildPostBody writes them once, either URL-encoded or as
 * multipart/form-data. Every piece of text goes through textInEncoding, which uses ICU to convert
 * UTF-8 into the request's string encoding and refuses text that has no form there; for such text
 * encodeURL yields "" and appendPostString appends nothing. Multipart bodies get a boundary that
 * no key, value, name, type, data or file content holds, and files are scanned from disk in chunks
 * to check this. Whether each optional list is engaged marks whether the form was touched, which
 * decides whether buildPostBody writes anything, and copy carries that state to a fresh request.
 */
#include "http/form_data_request.h"

#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>

namespace http {

namespace {

// The boundary of every multipart body, unless the form's contents hold it.
constexpr std::string_view kStringBoundary = "0xDxVsNaIjAcMyL";

// Lets unique_ptr close the ICU converter on every return path of textInEncoding, including the
// early failure returns.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// `utf8` written in `encoding`; nothing when a character has no form there.
std::optional<std::string> textInEncoding(std::string_view utf8,
                                          platform::StringEncoding encoding) {
  // UTF-8 needs no conversion, only a validity check, so bytes such as a lone 0xFF give nothing
  // and encodeURL then returns "".
  if (encoding == platform::StringEncoding::UTF8) {
    if (!platform::isValidUTF8(utf8)) return std::nullopt;
    return std::string(utf8);
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // This first pass only measures: with no buffer, ICU stores the UTF-16 length in units and
  // reports U_BUFFER_OVERFLOW_ERROR, which the next check accepts as the normal result of
  // measuring.
  u_strFromUTF8(nullptr, 0, &units, utf8.data(), int32_t(utf8.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string wide(std::size_t(units), u'\0');
  // ICU calls return at once when status already holds a failure, and the overflow code counts as
  // one, so status is cleared before the real conversion.
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), units, nullptr, utf8.data(), int32_t(utf8.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::unique_ptr<UConverter, ConverterCloser> converter(
      ucnv_open(platform::ianaName(encoding), &status));
  if (U_FAILURE(status)) return std::nullopt;
  // The stop callback makes a character with no form in the target encoding fail the conversion
  // instead of being replaced by a substitute; the euro sign fails in ISO-8859-1 but becomes byte
  // 0x80 in Windows-1252.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Same measure-then-fill pattern as the UTF-16 step: this call only returns the byte length.
  int32_t length = ucnv_fromUChars(converter.get(), nullptr, 0, wide.data(), units, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(std::size_t(length), '\0');
  // Cleared for the same reason as before the UTF-16 fill: the measuring call left an overflow
  // failure in status.
  status = U_ZERO_ERROR;
  ucnv_fromUChars(converter.get(), out.data(), length, wide.data(), units, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// Gives the charset parameter of Content-Type, which is the IANA name in lower case: UTF-8 gives
// utf-8 and ISO-8859-1 gives iso-8859-1.
std::string charsetName(platform::StringEncoding encoding) {
  std::string name = platform::ianaName(encoding);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return name;
}

// A name for a part header: '"', CR and LF become %22, %0D and %0A, so the name stays
// inside its quotes and on its line.
std::string escapedPartHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Strings pass unchanged, numbers and booleans use stringValue (42 gives "42", 2.5 gives "2.5"),
// and any other value falls back to its description.
std::string valueText(const platform::Value& value) {
  if (auto text = value.asString()) return std::string(*text);
  if (value.isNumber() || value.isBoolean()) return value.stringValue();
  return value.description();
}

// Whether the file at `path` holds `needle` anywhere (a file that cannot be read holds
// nothing: copying it into the body fails the same way).
bool fileContains(const std::string& path, std::string_view needle) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return false;
  std::string window;
  // Reads 64 KiB at a time, so a large file is never loaded whole.
  std::vector<char> chunk(65536);
  for (;;) {
    std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // Reached at end of file or on a read error, and in either case no match was found.
    if (n == 0) return false;
    window.append(chunk.data(), n);
    // After a miss the window is trimmed to its last needle.size()-1 bytes, so a match split
    // across two reads is still found: with a 15-byte needle and a first read of 65536 bytes, 14
    // bytes are kept and the next read is appended after them.
    if (window.find(needle) != std::string::npos) return true;
    // Keep the tail a match could start in.
    if (window.size() >= needle.size()) window.erase(0, window.size() - needle.size() + 1);
  }
}

// Each digit is one random_device draw reduced modulo 16, giving lowercase hex.
std::string randomHex(std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += kHex[device() % 16];
  return out;
}

}  // namespace

FormDataRequest::FormDataRequest(platform::URL url) : HTTPRequest(std::move(url)) {}

// The constructor is protected, so make_shared cannot reach it, and the shared_ptr is built from
// new instead.
std::shared_ptr<FormDataRequest> FormDataRequest::requestWithURL(platform::URL url) {
  return std::shared_ptr<FormDataRequest>(new FormDataRequest(std::move(url)));
}

std::shared_ptr<HTTPRequest> FormDataRequest::copy() const {
  // A fresh request for the same URL; copySettingsTo brings over the base settings before the form
  // state is set on top.
  auto request = std::shared_ptr<FormDataRequest>(new FormDataRequest(url()));
  copySettingsTo(*request);
  // Only a body this class built from its form is dropped. A body appended by hand to an untouched
  // form, where both lists are unengaged, stays with the copy.
  if (haveBuiltPostBody_ && (postData_ || fileData_)) {
    // The copy writes the form again: it must not start from the body built here, nor
    // write into the body file this request made (and removes).
    request->setPostBody({});
    // The body file path is cleared only when this request made that file itself; a path the
    // caller set is kept.
    if (didCreateTemporaryPostDataFile_) request->setPostBodyFilePath({});
  }
  // The optional lists are copied as they are, engaged or not, so the copy treats the form as
  // touched exactly when this request does.
  request->postData_ = postData_;
  request->fileData_ = fileData_;
  request->postFormat_ = postFormat_;
  request->stringEncoding_ = stringEncoding_;
  request->setRequestMethod(requestMethod());
  return request;
}

// ---------------------------------------------------------------------------------------
// Values and parts

void FormDataRequest::addPostValue(const platform::Value& value, const std::string& key) {
  // Engaging the list marks the form as touched even if it is emptied later, because buildPostBody
  // tests engagement, not size.
  if (!postData_) postData_.emplace();
  postData_->push_back({key, valueText(value)});
}

void FormDataRequest::setPostValue(const platform::Value& value, const std::string& key) {
  if (postData_) {
    // Removes every earlier value of key wherever it sits, so the new value lands at the end:
    // setting "1" then "2" for same leaves the single pair (same, 2).
    std::erase_if(*postData_, [&key](const PostValue& v) { return v.key == key; });
  }
  addPostValue(value, key);
}

void FormDataRequest::addData(std::string data, std::optional<std::string> fileName,
                              std::optional<std::string> contentType, const std::string& key) {
  // Only the type gets a default here; a missing file name stays missing and is written as
  // filename="".
  if (!contentType) contentType = "application/octet-stream";
  if (!fileData_) fileData_.emplace();
  fileData_->push_back({false, std::move(data), std::move(fileName), std::move(contentType), key});
}

void FormDataRequest::addData(std::string data, const std::string& key) {
  // The two-argument form sends the file name "file" and, through the missing type,
  // application/octet-stream.
  addData(std::move(data), "file", std::nullopt, key);
}

void FormDataRequest::setData(std::string data, std::optional<std::string> fileName,
                              std::optional<std::string> contentType, const std::string& key) {
  // Removes both byte parts and path parts of the key, then appends the new part at the end of the
  // file-part list.
  removeFileParts(key);
  addData(std::move(data), std::move(fileName), std::move(contentType), key);
}

void FormDataRequest::setData(std::string data, const std::string& key) {
  removeFileParts(key);
  addData(std::move(data), key);
}

void FormDataRequest::addFile(const std::string& path, std::optional<std::string> fileName,
                              std::optional<std::string> contentType, const std::string& key) {
  struct stat info {};
  // A failing stat (no such path) and a directory or other non-regular entry both count as no
  // file.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    platform::Error error;
    error.domain = std::string(kHTTPRequestErrorDomain);
    error.code = InternalErrorWhileBuildingRequestType;
    error.userInfo["NSLocalizedDescription"] = "No file exists at " + path;
    // The request is failed at once, but execution continues and the part is still appended below,
    // so fileData() holds it.
    failWithError(error);
  }
  // The default name is the last path component, so /home/u/notes.txt gives notes.txt.
  if (!fileName) fileName = std::filesystem::path(path).filename().string();
  if (!contentType) contentType = mimeTypeForFileAtPath(path);
  if (!fileData_) fileData_.emplace();
  // For a path part, data holds the path; the file's contents are read only while the body is
  // built.
  fileData_->push_back({true, path, std::move(fileName), std::move(contentType), key});
}

void FormDataRequest::addFile(const std::string& path, const std::string& key) {
  addFile(path, std::nullopt, std::nullopt, key);
}

void FormDataRequest::setFile(const std::string& path, std::optional<std::string> fileName,
                              std::optional<std::string> contentType, const std::string& key) {
  removeFileParts(key);
  addFile(path, std::move(fileName), std::move(contentType), key);
}

void FormDataRequest::setFile(const std::string& path, const std::string& key) {
  removeFileParts(key);
  addFile(path, key);
}

void FormDataRequest::removeFileParts(const std::string& key) {
  // Does not engage fileData_, so removing from an untouched form leaves it untouched.
  if (fileData_) std::erase_if(*fileData_, [&key](const FileData& f) { return f.key == key; });
}

// ---------------------------------------------------------------------------------------
// The body

// The request measures the body (and sets its length and stream) right after this.
void FormDataRequest::buildPostBody() {
  // Runs once per request, so a second preparation keeps the body already written.
  if (haveBuiltPostBody_) return;
  // A request whose form was never touched sends what the caller appended.
  if (!postData_ && !fileData_) return;
  // Turned on before anything is appended, so every append of the build takes the streaming path.
  // A form of values only stays in memory.
  if (fileData_ && !fileData_->empty()) setShouldStreamPostDataFromDisk(true);
  // Any format value other than the URL-encoded one builds multipart.
  if (postFormat_ == kURLEncodedPostFormat) {
    buildURLEncodedPostBody();
  } else {
    buildMultipartFormDataPostBody();
  }
}

void FormDataRequest::buildURLEncodedPostBody() {
  // Files cannot travel URL-encoded.
  if (fileData_ && !fileData_->empty()) {
    // The switch is kept on the request, so postFormat() reports multipart after the send.
    postFormat_ = kMultipartFormDataPostFormat;
    buildMultipartFormDataPostBody();
    return;
  }
  (void)addRequestHeader(
      "Content-Type", "application/x-www-form-urlencoded; charset=" + charsetName(stringEncoding_));
  // Pairs are joined with & and none follows the last: values a=1 and b="x y" give a=1&b=x%20y, 11
  // bytes. An engaged but empty list writes only the header.
  const std::vector<PostValue> values = postData();
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string pair = encodeURL(values[i].key, stringEncoding_) + "=" +
                       encodeURL(values[i].value, stringEncoding_);
    if (i + 1 < values.size()) pair += "&";
    appendPostString(pair);
  }
}

void FormDataRequest::buildMultipartFormDataPostBody() {
  // Chosen before the header is written, because the header and every delimiter must carry the
  // same boundary.
  std::string boundary = chooseBoundary();
  (void)addRequestHeader(
      "Content-Type",
      "multipart/form-data; charset=" + charsetName(stringEncoding_) + "; boundary=" + boundary);
  // The body is "--b\r\n" first, then each part as headers, a blank line and content, with this
  // separator between parts and "\r\n--b--\r\n" at the end.
  const std::string separator = "\r\n--" + boundary + "\r\n";
  const std::vector<PostValue> values = postData();
  const std::vector<FileData> files = fileData();

  appendPostString("--" + boundary + "\r\n");
  for (std::size_t i = 0; i < values.size(); ++i) {
    appendPostString("Content-Disposition: form-data; name=\"" +
                     escapedPartHeaderText(values[i].key) + "\"\r\n\r\n");
    // Value text is converted to stringEncoding_, so a value with no form there is dropped and its
    // part arrives empty.
    appendPostString(values[i].value);
    // A separator follows a value only when another value or any file part comes after it, so no
    // separator ever precedes the closing line.
    if (i + 1 < values.size() || !files.empty()) appendPostString(separator);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileData& part = files[i];
    appendPostString("Content-Disposition: form-data; name=\"" + escapedPartHeaderText(part.key) +
                     "\"; filename=\"" + escapedPartHeaderText(part.fileName.value_or("")) +
                     "\"\r\n");
    // The type is escaped too, so a CR or LF in it cannot start a new header line.
    appendPostString("Content-Type: " +
                     escapedPartHeaderText(part.contentType.value_or("application/octet-stream")) +
                     "\r\n\r\n");
    // Path parts are copied from disk by appendPostDataFromFile. Byte parts go in as they are, so
    // binary data never passes through the encoding.
    if (part.isPath) {
      appendPostDataFromFile(part.data);
    } else {
      appendPostData(part.data);
    }
    if (i + 1 < files.size()) appendPostString(separator);
  }
  appendPostString("\r\n--" + boundary + "--\r\n");
}

std::string FormDataRequest::chooseBoundary() const {
  // Searches every text the body will hold: keys, values, file names, types, the bytes of data
  // parts, and for path parts both the path string and the file's contents.
  auto occursIn = [this](std::string_view candidate) {
    for (const auto& v : postData()) {
      if (v.key.find(candidate) != std::string::npos ||
          v.value.find(candidate) != std::string::npos) {
        return true;
      }
    }
    for (const auto& f : fileData()) {
      for (const auto* text : {&f.key, &f.data}) {
        if (text->find(candidate) != std::string::npos) return true;
      }
      if (f.fileName.value_or("").find(candidate) != std::string::npos ||
          f.contentType.value_or("").find(candidate) != std::string::npos) {
        return true;
      }
      // Each candidate reads the file again, and the body build reads it once more.
      if (f.isPath && fileContains(f.data, candidate)) return true;
    }
    return false;
  };
  // Starts from the usual boundary. While any content holds the candidate, it tries the usual text
  // plus "-" and 16 random hex digits, checking each new candidate in full.
  std::string boundary(kStringBoundary);
  while (occursIn(boundary)) boundary = std::string(kStringBoundary) + "-" + randomHex(16);
  return boundary;
}

void FormDataRequest::appendPostString(std::string_view text) {
  // Nothing is appended when the conversion fails.
  if (auto bytes = textInEncoding(text, stringEncoding_)) appendPostData(*bytes);
}

std::string FormDataRequest::encodeURL(std::string_view text, platform::StringEncoding encoding) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Escaping works on the encoded bytes, so one character can give several escapes: é gives %C3%A9
  // in UTF-8 but %E9 in ISO-8859-1.
  auto bytes = textInEncoding(text, encoding);
  // Text with no form in the encoding gives "" rather than a partial escape.
  if (!bytes) return {};
  std::string out;
  out.reserve(bytes->size());
  for (unsigned char c : *bytes) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (unreserved) {
      out += char(c);
    } else {
      out += '%';
      // Writes the high nibble, then the low one, in upper-case hex: byte 0xE9 has 14 and 9,
      // giving %E9, and a space (0x20) gives %20.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace http
