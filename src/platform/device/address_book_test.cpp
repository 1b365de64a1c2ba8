// The address book substitute: a file under the app home that outlives its copies, and
// the change notice other copies hear.
#include "platform/device/address_book.h"

#include <gtest/gtest.h>

#include "platform/base/app_home.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Each test gets its own app home under a fresh temporary directory, so the stored book starts
// empty and no test sees the saves of another.
class AddressBookTest : public ::testing::Test {
 protected:
  // The root must be set before any AddressBook is built, because the book's store path lies under
  // the app home.
  void SetUp() override { ASSERT_TRUE(AppHome::setRoot(dir.path() / "home")); }
  testsupport::TempDir dir;
};

TEST_F(AddressBookTest, SavedPeopleSurviveARestart) {
  Person ann;
  ann.firstName = "Ann";
  ann.lastName = "Lee";
  ann.phoneNumbers.addValue("555 0101", std::string(kABPersonPhoneMainLabel));
  ann.emails.addValue("ann@example.org", std::string(kABHomeLabel));
  Person solo;
  solo.lastName = "Solo";
  {
    // This book lives only inside the block, so the reopened book below can only get its people
    // from what save() wrote to the file.
    AddressBook book;
    EXPECT_EQ(book.personCount(), 0u);
    ASSERT_TRUE(book.addRecord(ann));
    ASSERT_TRUE(book.addRecord(solo));
    // addRecord writes each new id back into ann and solo, which is what lets them be compared
    // whole with the reopened people.
    EXPECT_NE(ann.recordID, solo.recordID);
    EXPECT_TRUE(book.hasUnsavedChanges());
    ASSERT_TRUE(book.save());
  }
  AddressBook reopened;
  ASSERT_EQ(reopened.personCount(), 2u);
  EXPECT_EQ(reopened.allPeople()[0], ann);
  EXPECT_EQ(reopened.allPeople()[1], solo);
  EXPECT_FALSE(reopened.allPeople()[1].firstName) << "an absent name stays absent";

  ASSERT_TRUE(reopened.removeRecord(ann.recordID));
  // Removing the same id a second time fails, since that person is no longer in the book.
  EXPECT_FALSE(reopened.removeRecord(ann.recordID));
  ASSERT_TRUE(reopened.save());
  Person next;
  ASSERT_TRUE(reopened.addRecord(next));
  // The id given after a removal and save must still be above solo's, the highest given so far.
  EXPECT_GT(next.recordID, solo.recordID) << "ids are never reused";
}

// Both copies register callbacks, but only other's may run, because the save comes from mine.
TEST_F(AddressBookTest, OtherCopiesHearOfASave) {
  AddressBook mine, other;
  int changes = 0;
  other.registerExternalChangeCallback([&] { ++changes; });
  mine.registerExternalChangeCallback([] { ADD_FAILURE() << "a copy's own save is no news"; });
  Person person;
  person.firstName = "Bo";
  ASSERT_TRUE(mine.addRecord(person));
  ASSERT_TRUE(mine.save());
  EXPECT_EQ(changes, 1);
  // By the time save() returns, other has reloaded the file, so it holds Bo under the id that mine
  // gave him.
  ASSERT_EQ(other.personCount(), 1u);
  EXPECT_EQ(other.personWithRecordID(person.recordID), person);
}

// The people handed out shared stay as they were, whatever the book does next: adds,
// updates, removes and the reload that another copy's save brings.
TEST_F(AddressBookTest, SharedPeopleStayAsTheyWere) {
  AddressBook book;
  Person ann;
  ann.firstName = "Ann";
  ASSERT_TRUE(book.addRecord(ann));
  const auto shared = book.sharedPeople();
  // Pointer equality shows that, until something changes it, sharedPeople hands out the book's own
  // list.
  EXPECT_EQ(shared.get(), &book.allPeople()) << "no copy until the book changes";
  Person bo;
  bo.firstName = "Bo";
  ASSERT_TRUE(book.addRecord(bo));
  ann.firstName = "Anna";
  ASSERT_TRUE(book.updateRecord(ann));
  // Taken after the add and the update, this snapshot holds Anna and Bo, and the removal and
  // reload that follow must leave it alone.
  const auto afterChanges = book.sharedPeople();
  ASSERT_TRUE(book.removeRecord(bo.recordID));
  ASSERT_TRUE(book.save());
  AddressBook other;
  ASSERT_TRUE(other.removeRecord(ann.recordID));
  // other opened the saved book holding Anna alone, so removing her and saving leaves book with no
  // people after its reload.
  ASSERT_TRUE(other.save());  // `book` reloads
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ((*shared)[0].firstName, "Ann");
  ASSERT_EQ(afterChanges->size(), 2u);
  EXPECT_EQ((*afterChanges)[0].firstName, "Anna");
  EXPECT_EQ(book.personCount(), 0u);
}

TEST_F(AddressBookTest, NamesAndLabels) {
  AddressBook book;
  // Each of the three has a name part starting with "an": Ann, Anders and Anand.
  for (auto [first, last] : {std::pair{"Ann", "Lee"}, {"Anders", "Berg"}, {"Bo", "Anand"}}) {
    Person person;
    person.firstName = first;
    person.lastName = last;
    ASSERT_TRUE(book.addRecord(person));
  }
  EXPECT_EQ(book.peopleWithName("an").size(), 3u);
  // "ann lee" can match only the whole name, first name then last.
  EXPECT_EQ(book.peopleWithName("ann lee").size(), 1u);
  EXPECT_EQ(book.peopleWithName("berg").size(), 1u);
  EXPECT_EQ(book.peopleWithName("x").size(), 0u);
  EXPECT_EQ(localizedLabel(kABPersonPhoneMainLabel), "main");
  EXPECT_EQ(localizedLabel("custom"), "custom");
}

}  // namespace
}  // namespace platform
