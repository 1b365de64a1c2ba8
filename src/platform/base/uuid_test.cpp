/*
 * Checks that new UUIDs have the upper-case dashed version-4 form and differ, and that
 * isUUIDString rejects wrong case, length, missing dashes and stray characters.
 */
#include "platform/base/uuid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UUIDTest, NewUUIDsAreVersionFourUpperCaseAndDiffer) {
  auto first = newUUIDString();
  auto second = newUUIDString();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(isUUIDString(*first)) << *first;
  EXPECT_NE(*first, *second);
  // Character 14 is the high hex digit of byte 6, forced to 4.
  EXPECT_EQ((*first)[14], '4') << *first;  // version
  // Character 19 comes from byte 8, whose top bits 10 allow only 8, 9, A or B.
  EXPECT_NE(std::string_view("89AB").find((*first)[19]), std::string_view::npos)
      << *first;  // variant
}

TEST(UUIDTest, TellsTheFormApart) {
  struct Case {
    std::string_view text;
    bool uuid;
  };
  const Case cases[] = {
      {"6F9619FF-8B86-4011-B42D-00C04FC964FF", true},
      {"6f9619ff-8b86-4011-b42d-00c04fc964ff", false},  // lower case is not the platform's
      {"6F9619FF8B864011B42D00C04FC964FF", false},
      {"6F9619FF-8B86-4011-B42D-00C04FC964F", false},
      {"6F9619FF-8B86-4011-B42D-00C04FC964FFF", false},
      {"6F9619FF-8B86-4011+B42D-00C04FC964FF", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUUIDString(c.text), c.uuid) << c.text;
}

}  // namespace
}  // namespace platform
