// OARequestParameter: one name/value pair of a signed OAuth request, with the lenient
// escaping used for its pair text ("name=value").
//
// The lenient escaping works on the UTF-8 bytes and leaves A-Z a-z 0-9 and
// ! $ & ' ( ) * + , - . / : ; = ? @ _ ~ as they are; everything else, "%" included,
// becomes "%XX" with upper-case hexadecimal digits.
//
// Thread safety: a plain value.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace oauth {

class OARequestParameter {
 public:
  // initWithName:value: and requestParameterWithName:value:
  OARequestParameter(std::string name, std::string value)
      : name_(std::move(name)), value_(std::move(value)) {}

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& value() const { return value_; }
  void setValue(std::string value) { value_ = std::move(value); }

  [[nodiscard]] std::string URLEncodedName() const;
  [[nodiscard]] std::string URLEncodedValue() const;
  // "%@=%@" of the escaped name and value.
  [[nodiscard]] std::string URLEncodedNameValuePair() const;

  friend bool operator==(const OARequestParameter&, const OARequestParameter&) = default;

 private:
  std::string name_;
  std::string value_;
};

// Puts the pair texts ("name=value", the name already encoded so that it holds no "=")
// of a signature base string in the order RFC 5849 (3.4.1.3.2) gives them: by name, then
// by value, comparing bytes. Sorting the whole texts is not the same: "a-b=1" would come
// before "a=1", since "-" sorts before "=".
void sortPairTexts(std::vector<std::string>& pairs);

}  // namespace oauth
