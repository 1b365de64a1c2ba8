// FormDataRequest: an HTTPRequest whose body is an HTML form: named text values and named
// file or data parts, sent as "application/x-www-form-urlencoded" or as
// "multipart/form-data".
//
// Values and parts keep the order they were added in, which is their order in the body.
// The body is built once, when the request prepares its first send. A form with at
// least one file or data part is always sent as multipart, and its body is streamed from
// a file (file parts are copied from disk, never held in memory). Names and values are
// written in stringEncoding (UTF-8 unless set); URL-encoding escapes every byte but
// A-Z, a-z, 0-9, "-", "." and "_" (a space is %20).
//
// Multipart bodies use the boundary "0xDxVsNaIjAcMyL" unless that text occurs in the
// form's contents; another boundary is chosen then, so no value or file can end its
// part early. Field and file names are written in the part headers with '"', CR and LF
// escaped as %22, %0D and %0A (as browsers do), so a name cannot end its quoted string
// or add header lines; a content type loses its CR and LF the same way.
//
// A file part whose path names no regular file fails the request at once with code 6,
// "No file exists at <path>" (the part is still added). A part without a file name is
// sent with filename="", one without a content type as "application/octet-stream".
//
// Ownership and threads: as HTTPRequest; configure the form before starting the request,
// from one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "platform/base/text_encoding.h"
#include "platform/base/value.h"

namespace http {

class FormDataRequest : public HTTPRequest {
 public:
  // postFormat values.
  static constexpr int kMultipartFormDataPostFormat = 0;
  static constexpr int kURLEncodedPostFormat = 1;

  // A text value of the form.
  struct PostValue {
    std::string key;
    std::string value;
    friend bool operator==(const PostValue&, const PostValue&) = default;
  };
  // A file part: the contents of a file (`isPath`, `data` is its path) or bytes given.
  struct FileData {
    bool isPath = false;
    std::string data;
    std::optional<std::string> fileName;
    std::optional<std::string> contentType;
    std::string key;
    friend bool operator==(const FileData&, const FileData&) = default;
  };

  // URL-encoded, UTF-8, no values.
  [[nodiscard]] static std::shared_ptr<FormDataRequest> requestWithURL(platform::URL url);

  // Appends a value: a string as it is, a number as its decimal text, anything else as
  // its description.
  void addPostValue(const platform::Value& value, const std::string& key);
  // Removes every value of `key`, then appends.
  void setPostValue(const platform::Value& value, const std::string& key);

  // Appends bytes as a file part; a missing content type is "application/octet-stream".
  void addData(std::string data, std::optional<std::string> fileName,
               std::optional<std::string> contentType, const std::string& key);
  // File name "file", "application/octet-stream".
  void addData(std::string data, const std::string& key);
  // Remove every file part of `key` (bytes or path), then add.
  void setData(std::string data, std::optional<std::string> fileName,
               std::optional<std::string> contentType, const std::string& key);
  void setData(std::string data, const std::string& key);

  // Appends the file at `path` as a file part: a missing file name is the path's last
  // component, a missing content type the one mimeTypeForFileAtPath gives. A path that
  // names no regular file fails the request (see above).
  void addFile(const std::string& path, std::optional<std::string> fileName,
               std::optional<std::string> contentType, const std::string& key);
  void addFile(const std::string& path, const std::string& key);
  void setFile(const std::string& path, std::optional<std::string> fileName,
               std::optional<std::string> contentType, const std::string& key);
  void setFile(const std::string& path, const std::string& key);

  int postFormat() const { return postFormat_; }
  void setPostFormat(int format) { postFormat_ = format; }
  platform::StringEncoding stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(platform::StringEncoding encoding) { stringEncoding_ = encoding; }
  std::vector<PostValue> postData() const { return postData_.value_or(std::vector<PostValue>{}); }
  std::vector<FileData> fileData() const { return fileData_.value_or(std::vector<FileData>{}); }

  // The settings of HTTPRequest::copy plus the form, its format, encoding and method.
  [[nodiscard]] std::shared_ptr<HTTPRequest> copy() const override;

  // "%XX" for every byte of `text` in `encoding` but A-Z, a-z, 0-9, "-", "." and "_";
  // "" when the text cannot be written in that encoding.
  static std::string encodeURL(std::string_view text, platform::StringEncoding encoding);

 protected:
  explicit FormDataRequest(platform::URL url);
  // Writes the form: URL-encoded or multipart, streamed from disk when it has a file
  // part. A request whose form was never touched keeps the body the caller appended.
  void buildPostBody() override;

 private:
  void buildURLEncodedPostBody();
  void buildMultipartFormDataPostBody();
  // Appends `text` in stringEncoding_ (nothing when it cannot be written in it).
  void appendPostString(std::string_view text);
  // The boundary for this form: the usual one unless the form's contents hold it.
  std::string chooseBoundary() const;
  void removeFileParts(const std::string& key);

  std::optional<std::vector<PostValue>> postData_;  // made on first use
  std::optional<std::vector<FileData>> fileData_;   // made on first use
  int postFormat_ = kURLEncodedPostFormat;
  platform::StringEncoding stringEncoding_ = platform::StringEncoding::UTF8;
};

}  // namespace http
