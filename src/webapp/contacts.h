// webapp::Contacts: the device's address book for the page: counting, paging through and
// filtering contacts, adding, removing and showing one, and letting the user pick one.
//
//   gap://Contacts.allContacts/<function>?nameFilter=An&pageSize=10&pageNumber=2
//   gap://Contacts.contactsCount/<function>
//   gap://Contacts.newContact/<first>/<last>/<phone>?gui=true&successCallback=<function>
//   gap://Contacts.removeContact/<record id>[/<function>]
//   gap://Contacts.displayContact/<record id>[/<function>]?allowsEditing=true
//   gap://Contacts.chooseContact/<function>?allowsEditing=true
//
// Contacts reach the page as object literals:
//   { recordID: 7, name:'Ann Lee', firstName:'Ann', lastName: 'Lee',
//     phoneNumbers:[{label:'main', value:'555'}], emails: [], address:''}
// with every text a complete single-quoted JavaScript literal. The list of all people is
// kept between calls until the book changes (an add, a remove, a save elsewhere). An
// answer is written piece by piece (WebAppCommand::writeJavascript with pieces), so that
// a book of megabytes reaches the page in steps, the app's loop going on between them.
//
// Ownership: the command owns its open address book and is the delegate of the screens
// it presents (cleared when it goes).
// Thread safety: main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/address_book.h"
#include "webapp/contacts_screens.h"
#include "webapp/web_app_command.h"

namespace webapp {

class Contacts : public WebAppCommand,
                 public NewPersonViewControllerDelegate,
                 public ContactsPickerDelegate {
 public:
  Contacts(platform::WebView& webView, WebAppDelegate& gapDelegate, platform::Value settings);
  ~Contacts() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void allContacts(const CommandArguments& arguments, const CommandOptions& options);
  void contactsCount(const CommandArguments& arguments, const CommandOptions& options);
  void newContact(const CommandArguments& arguments, const CommandOptions& options);
  void removeContact(const CommandArguments& arguments, const CommandOptions& options);
  void displayContact(const CommandArguments& arguments, const CommandOptions& options);
  void chooseContact(const CommandArguments& arguments, const CommandOptions& options);

  void newPersonViewDidComplete(const std::optional<platform::Person>& person) override;
  void didSelectPerson(ContactsPicker& picker, const platform::Person& person) override;
  void didCancel(ContactsPicker& picker) override;

  // OCABRecord JSONValue: the contact object text.
  static std::string contactText(const platform::Person& person);
  // The same as the texts it is made of, in order: each written as it is, or (`literal`)
  // escaped inside single quotes, which a piece that `joinsNext` shares with the next one.
  // The pieces are views of the person's texts, and of those kept in `made` (the record
  // id, the labels): no text of the person is copied.
  struct TextPiece {
    std::string_view text;
    bool literal = false;
    bool joinsNext = false;
  };
  static std::vector<TextPiece> contactPieces(const platform::Person& person,
                                              std::deque<std::string>& made);
  // OCABMutableMultiValue JSONValue: "[{label:'...', value:'...'},{...}]", "[]" when empty.
  static std::string listText(const platform::MultiValue& list);

  platform::AddressBook& addressBook() { return addressBook_; }
  bool hasCachedPeople() const { return allPeople_ != nullptr; }

 private:
  using People = std::shared_ptr<const std::vector<platform::Person>>;
  // Calls `function` with `text` in the page, when it is a function name.
  void answer(std::string_view function, const std::string& text);
  // Calls `function` with the contact objects of people[begin, end), as an array or (not
  // `asArray`, one person) alone; `log`: the answer's start and size go to the log.
  void answerContacts(std::string_view function, People people, std::size_t begin, std::size_t end,
                      bool asArray, bool log = false);
  void addressBookDirty() { allPeople_.reset(); }

  platform::AddressBook addressBook_;
  People allPeople_;  // shared with the answers being written
  std::shared_ptr<NewPersonViewController> newPerson_;
  std::shared_ptr<ContactsPicker> picker_;
};

}  // namespace webapp
