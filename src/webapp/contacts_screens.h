// The address-book screens the Contacts command shows: one person (PersonViewController),
// a new person to fill in (NewPersonViewController) and the list to pick a person from
// (ContactsPicker). The UI is headless: tests act as the user through the screens' user
// actions (finish, selectPerson, cancel).
//
// Ownership: screens are shared with whoever presents them; a screen's delegate is not
// owned (its owner clears it when it goes).
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/device/address_book.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

namespace webapp {

// ABPersonViewController: one person's card, editable when allowed.
class PersonViewController : public platform::ViewController {
 public:
  explicit PersonViewController(platform::Person person) : displayedPerson_(std::move(person)) {}
  std::string_view className() const override { return "PersonViewController"; }

  const platform::Person& displayedPerson() const { return displayedPerson_; }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool allowed) { allowsEditing_ = allowed; }

 private:
  platform::Person displayedPerson_;
  bool allowsEditing_ = false;
};

class NewPersonViewControllerDelegate {
 public:
  virtual ~NewPersonViewControllerDelegate() = default;
  // The user is done: `person` is the saved person, or nothing when cancelled.
  virtual void newPersonViewDidComplete(const std::optional<platform::Person>& person) = 0;
};

// ABNewPersonViewController: a person to complete; saving adds it to the address book.
class NewPersonViewController : public platform::ViewController {
 public:
  NewPersonViewController(platform::Person person, platform::AddressBook& addressBook)
      : person_(std::move(person)), addressBook_(addressBook) {}
  std::string_view className() const override { return "NewPersonViewController"; }

  const platform::Person& person() const { return person_; }
  void setNewPersonViewDelegate(NewPersonViewControllerDelegate* delegate) { delegate_ = delegate; }

  // The user's Done (save) or Cancel.
  void finish(bool save);

 private:
  platform::Person person_;
  platform::AddressBook& addressBook_;
  NewPersonViewControllerDelegate* delegate_ = nullptr;
};

class ContactsPicker;

class ContactsPickerDelegate {
 public:
  virtual ~ContactsPickerDelegate() = default;
  virtual void didSelectPerson(ContactsPicker& picker, const platform::Person& person) = 0;
  virtual void didCancel(ContactsPicker& picker) = 0;
};

// The people picker, with the page's function to answer and whether editing is allowed.
class ContactsPicker : public platform::NavigationController {
 public:
  ContactsPicker();
  std::string_view className() const override { return "ContactsPicker"; }

  bool allowsEditing = false;
  std::string jsCallback;

  void setPeoplePickerDelegate(ContactsPickerDelegate* delegate) { delegate_ = delegate; }
  // The user's choice of a person, or Cancel.
  void selectPerson(const platform::Person& person);
  void cancel();

 private:
  ContactsPickerDelegate* delegate_ = nullptr;
};

}  // namespace webapp
