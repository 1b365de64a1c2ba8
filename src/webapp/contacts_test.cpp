// The Contacts command answering a real page from an address book kept in the test's
// app home: paging, filtering, exact contact texts, adding and removing, and the screens
// it shows.
#include "webapp/contacts.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"
#include "support/loop_gap.h"
#include "webapp/web_app_page_test.h"

namespace webapp {
namespace {

class ContactsTest : public WebAppPageTest {
 protected:
  // The command under test, looked up by its name, so a test can reach its cache and its own
  // address book.
  Contacts& contacts() { return command<Contacts>("Contacts"); }
  // Adds people "P1 L1" ... "Pn Ln" to the book through another copy, as another app.
  static void addPeople(int n) {
    // A separate AddressBook acts as another app: its save reaches the command's book as a change,
    // which drops the cached list.
    platform::AddressBook book;
    for (int i = 1; i <= n; ++i) {
      platform::Person person;
      person.firstName = "P" + std::to_string(i);
      person.lastName = "L" + std::to_string(i);
      // ASSERT_TRUE in a helper returns only from the helper, so the test goes on after a failed
      // add; on an empty book the people get ids 1 to n in order.
      ASSERT_TRUE(book.addRecord(person));
    }
    ASSERT_TRUE(book.save());
  }
  // The record ids in an allContacts answer.
  static std::string ids(const std::string& answer) {
    std::string out;
    for (auto at = answer.find("\"recordID\":"); at != std::string::npos;
         at = answer.find("\"recordID\":", at + 1)) {
      // 11 is the length of "recordID": with its quotes and colon, so `start` is at the id, which
      // runs to the next comma: {"recordID":7,"name"... gives 7.
      const auto start = at + 11;
      // Ids are joined by single spaces: ids 1 and 10 read "1 10", and an answer with no contacts
      // reads "".
      out += (out.empty() ? "" : " ") + answer.substr(start, answer.find(',', start) - start);
    }
    return out;
  }
};

TEST_F(ContactsTest, Paging) {
  EXPECT_EQ(call("gap://Contacts.allContacts/page.done"), "done([])");
  // Even a page size of 0 and a page past the end answer an empty array when the book is empty.
  EXPECT_EQ(call("gap://Contacts.allContacts/page.done?pageSize=0&pageNumber=3"), "done([])")
      << "an empty book has no pages";
  EXPECT_EQ(call("gap://Contacts.contactsCount/page.done"), "done(0)");
  addPeople(10);
  // With 10 people and pageSize=3 the pages are 1-3, 4-6, 7-9 and 10, so page 4 holds only 10;
  // page 9 answers page 4 and page 0 answers page 1. A pageSize of 0 answers a single person. The
  // name filter ignores case and matches "P1 L1" and "P10 L10", so with page size 1 its second
  // page is 10.
  struct Case {
    const char* options;
    const char* ids;
  } cases[] = {
      {"", "1 2 3 4 5 6 7 8 9 10"},
      {"?pageSize=3", "1 2 3"},
      {"?pageSize=3&pageNumber=2", "4 5 6"},
      {"?pageSize=3&pageNumber=4", "10"},
      {"?pageSize=3&pageNumber=9", "10"},  // lowered to the last page
      {"?pageSize=3&pageNumber=0", "1 2 3"},
      {"?pageSize=0", "1"},
      {"?pageSize=50", "1 2 3 4 5 6 7 8 9 10"},
      {"?nameFilter=P1", "1 10"},
      {"?nameFilter=p1&pageSize=1&pageNumber=2", "10"},
      {"?nameFilter=nobody", ""},
  };
  // The options go after the same URL, and a failing case prints its own options.
  for (const auto& c : cases)
    EXPECT_EQ(ids(call(std::string("gap://Contacts.allContacts/page.done") + c.options)), c.ids)
        << c.options;
  // The count includes people saved by another copy of the book.
  EXPECT_EQ(call("gap://Contacts.contactsCount/page.done"), "done(10)");
}

TEST_F(ContactsTest, ExactContactTexts) {
  struct Case {
    std::optional<std::string> first, last;
    const char* text;
  } cases[] = {
      {std::nullopt, "Lee",
       "{ recordID: 1, name:'', firstName:'', lastName: 'Lee', phoneNumbers:[], emails: [], "
       "address:''}"},
      {"Ann", std::nullopt,
       "{ recordID: 1, name:'Ann', firstName:'Ann', lastName: '', phoneNumbers:[], emails: [], "
       "address:''}"},
      {"Ann", "Lee",
       "{ recordID: 1, name:'Ann Lee', firstName:'Ann', lastName: 'Lee', phoneNumbers:[], "
       "emails: [], address:''}"},
      {"O'Neil", "a\\b\nc",
       "{ recordID: 1, name:'O\\'Neil a\\\\b\\nc', firstName:'O\\'Neil', lastName: 'a\\\\b\\nc', "
       "phoneNumbers:[], emails: [], address:''}"},
      {"</script>", std::nullopt,
       "{ recordID: 1, name:'<\\/script>', firstName:'<\\/script>', lastName: '', "
       "phoneNumbers:[], emails: [], address:''}"},
  };
  // Each person has only a record id and names. Name is first and last joined by a space. A
  // missing first name gives an empty name even with a last name. Quotes, backslashes and newlines
  // are escaped inside the single quotes. "</" becomes "<\/", the same string to JavaScript, so
  // the text can't close a script element.
  for (const auto& c : cases) {
    platform::Person person;
    person.recordID = 1;
    person.firstName = c.first;
    person.lastName = c.last;
    EXPECT_EQ(Contacts::contactText(person), c.text);
  }
  platform::MultiValue phones;
  // The main phone label comes out as 'main', a label of the caller's own as it is; values are
  // escaped like names.
  phones.addValue("555 0101", std::string(platform::kABPersonPhoneMainLabel));
  phones.addValue("555 'x'", "pager");
  EXPECT_EQ(Contacts::listText(phones),
            "[{label:'main', value:'555 0101'},{label:'pager', value:'555 \\'x\\''}]");
  EXPECT_EQ(Contacts::listText({}), "[]");
}

// The log says what allContacts answered in one short line, however large the answer:
// its start and its size, not the whole book on every call.
TEST_F(ContactsTest, LogSummarizesALargeAnswer) {
  {
    platform::AddressBook book;
    platform::Person person;
    // A name of 1 << 20 N's appears in both name and firstName, so the answer passes 2 << 20
    // bytes.
    person.firstName = std::string(1 << 20, 'N');
    person.lastName = "Long";
    ASSERT_TRUE(book.addRecord(person));
    ASSERT_TRUE(book.save());
  }
  // Log lines are captured from here on.
  platform::ScopedLogCapture log;
  (void)host.execute(InvokedUrlCommand::newFromUrl("gap://Contacts.allContacts/page.done"));
  // The page takes its time over an answer this long: the test waits for it to arrive.
  const std::string received = pageAnswer("calls.length ? String(calls[0].length) : ''");
  ASSERT_FALSE(received.empty());
  EXPECT_GT(std::stoul(received), std::size_t{2} << 20);
  bool summarized = false;
  for (const std::string& line : log.lines()) {
    // No log line may reach 1000 characters, so the answer itself is never logged whole.
    EXPECT_LT(line.size(), 1000u);
    // The answer is twice the name long and more.
    if (line.starts_with("page.done([{ recordID: 1, name:'NNN") && line.ends_with(" bytes)") &&
        std::stoul(line.substr(line.rfind('(') + 1)) > (std::size_t{2} << 20))
      summarized = true;
  }
  EXPECT_TRUE(summarized);
}

// Contacts whose texts run to megabytes reach the page whole while the app's loop goes on:
// the answer is made and handed over in steps, no turn of the loop held past a quarter of
// a second from the page's command to its answer (the command's copy of the book has read
// the book before).
TEST_F(ContactsTest, LargeContactsReachThePageWithoutHoldingTheLoop) {
  // The page notes what it got, not the text itself: its own work stays small.
  (void)pageAnswer(
      "page.sizes = function (list) { window.got = list.length + ':' + list.map(function (c) {"
      " return [c.recordID, c.name.length, c.firstName.length, c.lastName.length,"
      " c.phoneNumbers[0].value.length, c.name.slice(-2)].join(' '); }).join(','); }; 'ok'");
  // Two rounds, fields of 2 and then 5 MiB; the second round replaces the first round's people.
  for (const std::size_t megabytes : {2, 5}) {
    // e.g. 2 << 20 = 2,097,152 bytes for each name field, half that for the phone number.
    const std::size_t field = megabytes << 20;
    {
      // Another app fills the book: the command's copy reads it on the change notice.
      platform::AddressBook book;
      // The loop walks a copy of the list, so removing records does not change what it walks.
      for (const auto& person : std::vector<platform::Person>(book.allPeople()))
        ASSERT_TRUE(book.removeRecord(person.recordID));
      for (char letter : std::string("abcde")) {
        platform::Person person;
        person.firstName = std::string(field, letter);
        person.lastName = std::string(field, 'L');
        person.phoneNumbers.addValue(std::string(field / 2, '5'), "main");
        ASSERT_TRUE(book.addRecord(person));
      }
      (void)contacts();
      ASSERT_TRUE(book.save());
    }
    (void)pageAnswer("window.got = ''; 'ok'");
    testsupport::LoopGapMeter gaps;
    // The page posts the command itself, as a real page would, while the meter watches the loop.
    host.webView()->evaluateJavaScript(
        "window.webkit.messageHandlers.tessivaneCommand.postMessage("
        "'gap://Contacts.allContacts/page.sizes')");
    const std::string got =
        awaitPageAnswer("window.got", [](const std::string& got) { return !got.empty(); });
    // The name is first, space and last: 2 × 2,097,152 + 1 = 4,194,305 characters for 2 MiB
    // fields; a name ending in "LL" shows the last name arrived whole.
    const std::string f = std::to_string(field), n = std::to_string(2 * field + 1),
                      p = std::to_string(field / 2);
    std::string expected = "5:";
    for (int i = 0; i < 5; ++i)
      expected += (i ? "," : "") + std::to_string(i + 1 + (megabytes == 5 ? 5 : 0)) + " " + n +
                  " " + f + " " + f + " " + p + " LL";
    EXPECT_EQ(got, expected) << megabytes;
    // 250 ms is the quarter second: no turn of the loop may take longer while the answer is
    // delivered.
    EXPECT_LT(gaps.longest(), std::chrono::milliseconds(250)) << megabytes << " MB fields";
  }
}

TEST_F(ContactsTest, AddAndRemoveDropTheCache) {
  EXPECT_EQ(call("gap://Contacts.allContacts/page.done"), "done([])");
  // A list answer leaves the people cached.
  EXPECT_TRUE(contacts().hasCachedPeople());
  EXPECT_EQ(
      pageNavigates("gap://Contacts.newContact/Ann/O'Neil/555%200101?successCallback=page.done"),
      R"(done({"recordID":1,"name":"Ann O'Neil","firstName":"Ann","lastName":"O'Neil",)"
      R"("phoneNumbers":[{"label":"main","value":"555 0101"}],"emails":[],"address":""}))");
  EXPECT_FALSE(contacts().hasCachedPeople()) << "dropped on add";
  EXPECT_EQ(ids(call("gap://Contacts.allContacts/page.done")), "1");
  // A fresh book still sees the person, so the add was saved.
  EXPECT_EQ(platform::AddressBook().personCount(), 1u) << "saved for good";

  // rfind(..., 0) == 0 checks a prefix: removing answers the removed contact.
  EXPECT_EQ(call("gap://Contacts.removeContact/1/page.done").rfind("done({\"recordID\":1,", 0), 0u);
  EXPECT_FALSE(contacts().hasCachedPeople()) << "dropped on remove";
  // A second removal of the same id still calls the function, with empty text.
  EXPECT_EQ(call("gap://Contacts.removeContact/1/page.done"), "done()")
      << "no such record: empty text";
  // With no function nothing is called.
  EXPECT_EQ(call("gap://Contacts.removeContact/1"), "");
  EXPECT_EQ(call("gap://Contacts.allContacts/page.done"), "done([])");

  EXPECT_TRUE(contacts().hasCachedPeople());
  addPeople(1);  // another copy saves: a change notice
  EXPECT_FALSE(contacts().hasCachedPeople()) << "dropped on change";
}

// Each method whose first parameter is missing answers nothing and logs which method it was.
TEST_F(ContactsTest, MissingParametersAndRefusedCallbacks) {
  platform::ScopedLogCapture log;
  for (const char* method :
       {"allContacts", "contactsCount", "removeContact", "displayContact", "chooseContact"}) {
    EXPECT_EQ(call(std::string("gap://Contacts.") + method), "") << method;
    EXPECT_TRUE(log.contains(std::string("Contacts.") + method + ": Missing 1st parameter."))
        << method;
  }
  // "alert(1);x" is not a function name, so nothing runs in the page and no screen is shown.
  EXPECT_EQ(call("gap://Contacts.contactsCount/alert(1)%3Bx"), "");
  EXPECT_EQ(root.modalViewController(), nullptr);
}

TEST_F(ContactsTest, NewContactScreen) {
  // With gui=true the command answers nothing now and shows the new-person screen inside a
  // navigation controller.
  EXPECT_EQ(call("gap://Contacts.newContact/Bo/Berg?gui=true&successCallback=page.done"), "");
  auto* navigation =
      dynamic_cast<platform::NavigationController*>(root.modalViewController().get());
  ASSERT_TRUE(navigation);
  auto* screen = dynamic_cast<NewPersonViewController*>(navigation->topViewController());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->person().firstName, "Bo");
  // Calling allContacts directly fills the cache; takeCalls drops that answer.
  contacts().allContacts({"page.done"}, {});
  (void)takeCalls();
  ASSERT_TRUE(contacts().hasCachedPeople());
  // Done saves the person, which closes the screen and drops the cache, yet the page gets no
  // answer.
  screen->finish(true);
  EXPECT_EQ(root.modalViewController(), nullptr);
  EXPECT_FALSE(contacts().hasCachedPeople());
  EXPECT_EQ(takeCalls(), "") << "the screen answers nothing";
  EXPECT_EQ(contacts().addressBook().personCount(), 1u);
}

TEST_F(ContactsTest, DisplayAndChoose) {
  addPeople(2);
  // An unknown record id answers the failure function with a message; without a function nothing
  // is said.
  EXPECT_EQ(call("gap://Contacts.displayContact/9/page.failed"),
            R"(failed("Contacts.displayContact: Record id 9 not found."))");
  EXPECT_EQ(call("gap://Contacts.displayContact/9"), "");
  EXPECT_EQ(call("gap://Contacts.displayContact/2?allowsEditing=true"), "");
  auto* navigation =
      dynamic_cast<platform::NavigationController*>(root.modalViewController().get());
  ASSERT_TRUE(navigation);
  auto* card = dynamic_cast<PersonViewController*>(navigation->topViewController());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->displayedPerson().recordID, 2);
  EXPECT_TRUE(card->allowsEditing());
  // The card's left button is Cancel, and tapping it closes the card.
  ASSERT_TRUE(card->navigationItem().leftBarButtonItem());
  EXPECT_TRUE(card->navigationItem().leftBarButtonItem()->tap());
  EXPECT_EQ(root.modalViewController(), nullptr) << "Cancel dismisses";

  EXPECT_EQ(call("gap://Contacts.chooseContact/page.done"), "");
  auto* picker = dynamic_cast<ContactsPicker*>(root.modalViewController().get());
  ASSERT_TRUE(picker);
  // Without allowsEditing, picking a person answers the page with that contact and closes the
  // picker.
  picker->selectPerson(*contacts().addressBook().personWithRecordID(1));
  EXPECT_EQ(takeCalls().rfind(R"(done({"recordID":1,"name":"P1 L1")", 0), 0u);
  EXPECT_EQ(root.modalViewController(), nullptr);

  EXPECT_EQ(call("gap://Contacts.chooseContact/page.done?allowsEditing=true"), "");
  picker = dynamic_cast<ContactsPicker*>(root.modalViewController().get());
  ASSERT_TRUE(picker);
  picker->selectPerson(*contacts().addressBook().personWithRecordID(2));
  // With allowsEditing, picking pushes the person's card onto the picker instead of answering;
  // Cancel then closes it all.
  EXPECT_EQ(takeCalls(), "") << "editing: the card, no answer";
  EXPECT_TRUE(dynamic_cast<PersonViewController*>(picker->topViewController()));
  picker->cancel();
  EXPECT_EQ(root.modalViewController(), nullptr);
}

}  // namespace
}  // namespace webapp
