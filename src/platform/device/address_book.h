// platform::AddressBook: the device's contacts: people with first and last names, phone
// numbers and e-mail addresses, each list a multi-value of (label, value) pairs.
//
// The book is kept in Library/AddressBook.plist under the app home, so contacts survive a
// restart. Each AddressBook object is one open copy of it: additions and removals are
// made in the copy and written by save(); a save tells every other open copy, which
// reloads and calls its external-change callbacks (as the platform does for changes made
// by another app).
//
// Ownership: plain values; an AddressBook is owned by whoever opened it.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/notification_center.h"

namespace platform {

using ABRecordID = std::int32_t;
inline constexpr ABRecordID kABRecordInvalidID = -1;
// The labels the platform gives; localizedLabel() turns them into words.
inline constexpr std::string_view kABPersonPhoneMainLabel = "_$!<Main>!$_";
inline constexpr std::string_view kABHomeLabel = "_$!<Home>!$_";
inline constexpr std::string_view kABWorkLabel = "_$!<Work>!$_";
inline constexpr std::string_view kABOtherLabel = "_$!<Other>!$_";
inline constexpr std::string_view kABPersonPhoneMobileLabel = "_$!<Mobile>!$_";

// ABAddressBookCopyLocalizedLabel: "main", "home", ... for the platform's labels, any
// other label as it is.
std::string localizedLabel(std::string_view label);

struct MultiValue {
  struct Entry {
    std::string label;
    std::string value;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> entries;

  std::size_t count() const { return entries.size(); }
  void addValue(std::string value, std::string label) {
    entries.push_back({std::move(label), std::move(value)});
  }
  friend bool operator==(const MultiValue&, const MultiValue&) = default;
};

struct Person {
  ABRecordID recordID = kABRecordInvalidID;  // given when the person is added
  std::optional<std::string> firstName;
  std::optional<std::string> lastName;
  MultiValue phoneNumbers;
  MultiValue emails;
  friend bool operator==(const Person&, const Person&) = default;
};

class AddressBook {
 public:
  // ABAddressBookCreate: a copy of the book as saved.
  AddressBook();
  ~AddressBook();
  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;

  // Where the book is kept.
  static std::filesystem::path storePath();

  std::size_t personCount() const { return people_->size(); }
  // In the order they were added.
  const std::vector<Person>& allPeople() const { return *people_; }
  // The same, kept as they are now without a copy: the book copies its list before it
  // next changes it while the list is shared.
  std::shared_ptr<const std::vector<Person>> sharedPeople() const { return people_; }
  // ABAddressBookCopyPeopleWithName: the people whose first name, last name or whole
  // name starts with `name`, ignoring case.
  std::vector<Person> peopleWithName(std::string_view name) const;
  std::optional<Person> personWithRecordID(ABRecordID id) const;

  // Adds the person (given a new record id, stored back in `person`).
  bool addRecord(Person& person, Error* error = nullptr);
  // Replaces the stored person with the same record id.
  bool updateRecord(const Person& person, Error* error = nullptr);
  bool removeRecord(ABRecordID id, Error* error = nullptr);
  bool hasUnsavedChanges() const { return unsaved_; }
  // Writes the book; false (and *error) when it cannot be written.
  bool save(Error* error = nullptr);

  // ABAddressBookRegisterExternalChangeCallback: `callback` runs after another copy saved.
  void registerExternalChangeCallback(std::function<void()> callback) {
    externalChange_ = std::move(callback);
  }
  void unregisterExternalChangeCallback() { externalChange_ = nullptr; }

 private:
  void load();
  // The list to change: a copy of its own when it is shared.
  std::vector<Person>& changingPeople();

  std::shared_ptr<std::vector<Person>> people_ = std::make_shared<std::vector<Person>>();
  ABRecordID nextID_ = 1;
  bool unsaved_ = false;
  std::function<void()> externalChange_;
  NotificationCenter::Observation saved_;
};

}  // namespace platform
