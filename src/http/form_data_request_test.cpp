// FormDataRequest against a loopback server: URL-encoded and multipart bodies (multipart
// read back by Python's email parser), file parts streamed from disk, missing files,
// names that try to leave their quotes, values that hold the boundary.
#include "http/form_data_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/multipart_parser.h"
#include "support/nginx_server.h"
#include "support/request_fixture.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using testsupport::CountingDelegate;
using testsupport::HttpTestRequest;
using testsupport::ParsedPart;
using testsupport::urlOf;

// The same text the multipart builder starts from; tests compare against it to tell whether
// another boundary was chosen.
constexpr std::string_view kUsualBoundary = "0xDxVsNaIjAcMyL";

// Returns everything after "boundary=" (9 characters skipped) to the end of the header, or "" when
// the header has none.
std::string boundaryOf(const std::string& contentType) {
  auto at = contentType.find("boundary=");
  return at == std::string::npos ? "" : contentType.substr(at + 9);
}

class FormDataRequestTest : public testsupport::RequestFixture {
 protected:
  std::shared_ptr<FormDataRequest> form() {
    return FormDataRequest::requestWithURL(urlOf(server.url("/form")));
  }

  // Sends the request and returns what the server received.
  HttpTestRequest send(HTTPRequest& request) {
    // Counted first so that only the request made by this send is looked at.
    std::size_t before = server.requestCount();
    request.startSynchronous();
    // An error fails the test, but the send still returns whatever the server got.
    EXPECT_FALSE(request.error()) << request.error()->localizedDescription();
    auto received = server.requests();
    // Exactly one new request must have arrived; otherwise an empty HttpTestRequest is returned
    // and later comparisons fail.
    if (received.size() != before + 1) {
      ADD_FAILURE() << "the server saw " << received.size() - before << " requests";
      return {};
    }
    return received.back();
  }

  // Can report the boundary so that a test can check whether the usual one was kept.
  std::vector<ParsedPart> sendAndParse(HTTPRequest& request, std::string* boundary = nullptr) {
    HttpTestRequest received = send(request);
    std::string contentType = received.header("Content-Type");
    if (boundary) *boundary = boundaryOf(contentType);
    // rfind at position 0 is a starts-with check; because it expects charset=utf-8, this helper
    // fits only UTF-8 forms.
    EXPECT_EQ(contentType.rfind("multipart/form-data; charset=utf-8; boundary=", 0), 0u)
        << contentType;
    // A body that does not parse gives no parts, so the comparison with the expected list fails.
    return testsupport::parseMultipart(contentType, received.body)
        .value_or(std::vector<ParsedPart>{});
  }
};

TEST_F(FormDataRequestTest, NewFormDefaults) {
  auto request = form();
  EXPECT_EQ(request->postFormat(), FormDataRequest::kURLEncodedPostFormat);
  EXPECT_EQ(request->stringEncoding(), platform::StringEncoding::UTF8);
  EXPECT_TRUE(request->postData().empty());
  EXPECT_TRUE(request->fileData().empty());
}

// addPostValue takes the value first and the key second, so these are a=1 and b=x y.
TEST_F(FormDataRequestTest, URLEncodedValuesWithTheirCharset) {
  auto request = form();
  request->addPostValue("1", "a");
  request->addPostValue("x y", "b");
  HttpTestRequest received = send(*request);
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, "a=1&b=x%20y");
  EXPECT_EQ(received.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  // 11 is the byte length of a=1&b=x%20y.
  EXPECT_EQ(received.header("Content-Length"), "11");
}

TEST_F(FormDataRequestTest, URLEncodedInLatin1) {
  auto request = form();
  request->setStringEncoding(platform::StringEncoding::ISOLatin1);
  // é and ö are UTF-8 in the source and become the single Latin-1 bytes E9 and F6; the numbers
  // show as their decimal text.
  request->addPostValue("caf\xC3\xA9", "w\xC3\xB6rd");
  request->addPostValue(42, "n");
  request->addPostValue(2.5, "r");
  HttpTestRequest received = send(*request);
  EXPECT_EQ(received.body, "w%F6rd=caf%E9&n=42&r=2.5");
  EXPECT_EQ(received.header("Content-Type"),
            "application/x-www-form-urlencoded; charset=iso-8859-1");
}

TEST(FormDataRequestEncodeTest, EscapesAllButLettersDigitsAndThreeMarks) {
  struct Case {
    const char* text;
    platform::StringEncoding encoding;
    const char* encoded;
  };
  using platform::StringEncoding;
  // Each row holds text, encoding and expected escape; an empty result marks text the encoding
  // cannot hold.
  static const Case kCases[] = {
      {"AZaz09-._", StringEncoding::UTF8, "AZaz09-._"},
      {"a b+c", StringEncoding::UTF8, "a%20b%2Bc"},
      {":/?#[]@!$&'()*,;=\"<>%{}|\\^~`", StringEncoding::UTF8,
       "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2C%3B%3D%22%3C%3E%25%7B%7D%7C%5C%5E%7E%60"},
      {"\r\n\t", StringEncoding::UTF8, "%0D%0A%09"},
      {"\xC3\xA9", StringEncoding::UTF8, "%C3%A9"},
      {"\xC3\xA9", StringEncoding::ISOLatin1, "%E9"},
      {"\xE2\x82\xAC", StringEncoding::ISOLatin1, ""},  // the euro sign has no Latin-1 form
      {"\xE2\x82\xAC", StringEncoding::WindowsCP1252, "%80"},
      {"\xC3\xA9", StringEncoding::ASCII, ""},
      {"\xFF", StringEncoding::UTF8, ""},  // not UTF-8 at all
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormDataRequest::encodeURL(c.text, c.encoding), c.encoded) << c.text;
  }
}

TEST_F(FormDataRequestTest, MultipartWithValuesDataAndAFileStreamedFromDisk) {
  std::string fileBytes;
  // Because 7 is odd, i*7 mod 256 cycles through all 256 byte values, and 300000 bytes span
  // several 64 KiB reads.
  for (int i = 0; i < 300000; ++i) fileBytes += char(i * 7 % 256);
  fs::path file = home.path() / "notes.txt";
  testsupport::writeFile(file, fileBytes);

  auto request = form();
  request->setPostFormat(FormDataRequest::kMultipartFormDataPostFormat);
  request->addPostValue("Hello\r\nworld", "title");
  request->addPostValue(42, "count");
  request->addData(std::string("\0\x01\xFF", 3), "blob.bin", "image/png", "blob");
  request->addFile(file.string(), "upload");
  auto parts = sendAndParse(*request);

  // Fields are name, file name, content type and payload; value parts have no file name and an
  // empty type. text/plain is what mimeTypeForFileAtPath is expected to give for notes.txt.
  std::vector<ParsedPart> expected = {
      {"title", std::nullopt, "", "Hello\r\nworld"},
      {"count", std::nullopt, "", "42"},
      {"blob", "blob.bin", "image/png", std::string("\0\x01\xFF", 3)},
      {"upload", "notes.txt", "text/plain", fileBytes},
  };
  EXPECT_EQ(parts, expected);
  // The body went through a file, not memory.
  EXPECT_TRUE(request->shouldStreamPostDataFromDisk());
  // An empty in-memory body with a length larger than the file shows that the bytes, headers and
  // delimiters went through the streamed body.
  EXPECT_TRUE(request->postBody().empty());
  EXPECT_GT(request->postLength(), fileBytes.size());
}

TEST_F(FormDataRequestTest, AFilePartTurnsTheFormIntoMultipart) {
  auto request = form();
  request->addPostValue("v", "k");
  // The form keeps the default URL-encoded format; the data part alone forces multipart.
  request->addData("bytes", "f");
  auto parts = sendAndParse(*request);
  EXPECT_EQ(request->postFormat(), FormDataRequest::kMultipartFormDataPostFormat);
  std::vector<ParsedPart> expected = {
      {"k", std::nullopt, "", "v"},
      {"f", "file", "application/octet-stream", "bytes"},
  };
  EXPECT_EQ(parts, expected);
}

TEST_F(FormDataRequestTest, ValuesOnlyMultipartEndsWithTheClosingBoundary) {
  auto request = form();
  request->setPostFormat(FormDataRequest::kMultipartFormDataPostFormat);
  request->addPostValue("1", "a");
  request->addPostValue("2", "b");
  HttpTestRequest received = send(*request);
  std::string b(kUsualBoundary);
  EXPECT_EQ(received.header("Content-Type"), "multipart/form-data; charset=utf-8; boundary=" + b);
  // Exact bytes: the opening delimiter, two parts joined by one separator, and the closing
  // delimiter with its trailing CRLF, with no separator before the close.
  EXPECT_EQ(received.body,
            "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + b + "--\r\n");
  // There is no file part, so the body stays in memory.
  EXPECT_FALSE(request->shouldStreamPostDataFromDisk());
}

TEST_F(FormDataRequestTest, SetReplacesAndAddAppends) {
  fs::path file = home.path() / "a.png";
  testsupport::writeFile(file, "png");
  auto request = form();
  request->setPostValue("1", "same");
  request->setPostValue("2", "same");
  request->addPostValue("x", "twice");
  request->addPostValue("y", "twice");
  // set collapses both values of same to the last one, while add keeps both values of twice in
  // order.
  std::vector<FormDataRequest::PostValue> values = {{"same", "2"}, {"twice", "x"}, {"twice", "y"}};
  EXPECT_EQ(request->postData(), values);

  request->addData("one", "part");
  request->addFile(file.string(), "part");
  request->addData("other", "keep");
  // setFile removes both the byte part and the path part of part, then appends the new one at the
  // end, so keep comes first.
  request->setFile(file.string(), "renamed.png", "image/x-mine", "part");
  auto files = request->fileData();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].key, "keep");
  EXPECT_EQ(files[1], (FormDataRequest::FileData{true, file.string(), "renamed.png", "image/x-mine",
                                                 "part"}));
  // setData in turn removes the path part of part; its two-argument form gives the file name file
  // and the octet-stream type.
  request->setData("last", "part");
  files = request->fileData();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1],
            (FormDataRequest::FileData{false, "last", "file", "application/octet-stream", "part"}));

  auto parts = sendAndParse(*request);
  // Three values come first, then two file parts, and the two values of twice keep their order in
  // the body.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[1].payload, "x");
  EXPECT_EQ(parts[2].payload, "y");
}

// Nothing was added or set, so the form stays untouched and the appended bytes go out unchanged
// with no Content-Type.
TEST_F(FormDataRequestTest, AnUntouchedFormSendsTheAppendedBody) {
  auto request = form();
  request->appendPostData("raw body");
  HttpTestRequest received = send(*request);
  EXPECT_EQ(received.body, "raw body");
  EXPECT_EQ(received.header("Content-Type"), "");
}

TEST_F(FormDataRequestTest, APathThatIsNoFileFailsWithCode6) {
  fs::path folder = home.path() / "a-folder";
  fs::create_directories(folder);
  // Both a missing path and a directory must fail, the directory because it is not a regular file.
  for (const std::string& path : {(home.path() / "missing.txt").string(), folder.string()}) {
    CountingDelegate delegate;
    auto request = form();
    request->setDelegate(&delegate);
    request->addFile(path, "upload");
    ASSERT_TRUE(request->error()) << path;
    EXPECT_EQ(request->error()->domain, "HTTPRequestErrorDomain");
    EXPECT_EQ(request->error()->code, 6);
    EXPECT_EQ(request->error()->localizedDescription(), "No file exists at " + path);
    // The delegate hears of the failure once, during addFile.
    EXPECT_EQ(delegate.failed, 1) << path;
    EXPECT_EQ(request->fileData().size(), 1u);
    // Starting it later sends nothing and reports nothing more.
    request->startSynchronous();
    EXPECT_EQ(delegate.failed, 1);
    EXPECT_EQ(delegate.finished, 0);
    // Zero server requests across both loop rounds shows that neither request reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
    request->setDelegate(nullptr);
  }
}

TEST_F(FormDataRequestTest, NamesCannotLeaveTheirQuotes) {
  auto request = form();
  // The key holds a quote and a CRLF that would close the name and add a header line if written
  // raw.
  request->addPostValue("v", "a\"b\r\nX-Injected: 1");
  request->addData("d", "f\"\r\n.txt", "text/plain\r\nX-Injected: 2", "c\"");
  auto parts = sendAndParse(*request);
  // The quote, CR and LF arrive as %22, %0D and %0A inside the names, and no extra header appears.
  std::vector<ParsedPart> expected = {
      {"a%22b%0D%0AX-Injected: 1", std::nullopt, "", "v"},
      // The type stays on its line (Python reads types in lower case).
      {"c%22", "f%22%0D%0A.txt", "text/plain%0d%0ax-injected: 2", "d"},
  };
  EXPECT_EQ(parts, expected);
}

TEST_F(FormDataRequestTest, AValueHoldingTheBoundaryGetsAnotherBoundary) {
  std::string b(kUsualBoundary);
  // The value contains a full delimiter line and part header, so with the usual boundary the
  // parser would see a second part named evil.
  std::string sneaky = "x\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"evil\"\r\n\r\n1";
  auto request = form();
  request->setPostFormat(FormDataRequest::kMultipartFormDataPostFormat);
  request->addPostValue(sneaky, "text");
  std::string boundary;
  auto parts = sendAndParse(*request, &boundary);
  EXPECT_NE(boundary, b);
  std::vector<ParsedPart> expected = {{"text", std::nullopt, "", sneaky}};
  EXPECT_EQ(parts, expected);
}

TEST_F(FormDataRequestTest, AFileHoldingTheBoundaryGetsAnotherBoundary) {
  std::string b(kUsualBoundary);
  // The boundary straddles the copy's 64 KiB reads.
  std::string contents = std::string(65530, 'a') + "\r\n--" + b + "--\r\n" + std::string(10, 'z');
  fs::path file = home.path() / "tricky.bin";
  testsupport::writeFile(file, contents);
  auto request = form();
  request->addFile(file.string(), "f");
  std::string boundary;
  auto parts = sendAndParse(*request, &boundary);
  EXPECT_NE(boundary, b);
  ASSERT_EQ(parts.size(), 1u);
  // An intact payload shows that the part did not end early.
  EXPECT_EQ(parts[0].payload, contents);

  // An ordinary form keeps the usual boundary.
  auto plain = form();
  plain->addData("nothing special", "f");
  // Nothing in this form holds the usual boundary, so that boundary is kept.
  sendAndParse(*plain, &boundary);
  EXPECT_EQ(boundary, b);
}

TEST_F(FormDataRequestTest, ACopySendsTheSameForm) {
  fs::path file = home.path() / "c.txt";
  testsupport::writeFile(file, "file text");
  auto request = form();
  // UTF-8 is set explicitly because the charset check in sendAndParse requires it.
  request->setStringEncoding(platform::StringEncoding::UTF8);
  request->addPostValue("1", "a");
  request->addFile(file.string(), "f");
  request->setRequestMethod("PUT");
  // Copied before either request has run, so the form has not been built yet.
  auto copied = request->copy();
  ASSERT_TRUE(std::dynamic_pointer_cast<FormDataRequest>(copied));
  auto first = sendAndParse(*request);
  auto second = sendAndParse(*copied);
  EXPECT_EQ(first, second);
  // The copy kept PUT, the method set on the original.
  EXPECT_EQ(server.requests().back().method, "PUT");
  // A copy of a request that has run sends the form once, not twice.
  auto again = request->copy();
  EXPECT_EQ(sendAndParse(*again), first);
}

}  // namespace
}  // namespace http
