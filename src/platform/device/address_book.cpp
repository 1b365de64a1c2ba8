/*
 * Keeps the address book as a list of Person records held by a shared_ptr, loaded from a binary
 * property list in the app's library folder and written back by save(). Reads walk the current
 * list, while every change goes through changingPeople(), which first copies the list when it is
 * shared, and then marks the book unsaved. Record IDs come from nextID_, which loading keeps above
 * every stored ID. After each save a notification is posted with the book as its object, and each
 * other AddressBook instance reloads from disk and calls its external-change callback.
 */
#include "platform/device/address_book.h"

#include <algorithm>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"

namespace platform {
namespace {

constexpr std::string_view kSavedNotification = "TessivaneAddressBookSaved";

// Each entry becomes a two-key dictionary; multiValueFromPlist reads the same shape back.
Value multiValueToPlist(const MultiValue& list) {
  Array entries;
  for (const auto& entry : list.entries)
    entries.emplace_back(Dictionary{{"label", Value(entry.label)}, {"value", Value(entry.value)}});
  return Value(std::move(entries));
}

// Anything but an array gives an empty list; an entry missing a key gets an empty string for it
// through stringValue.
MultiValue multiValueFromPlist(const Value& value) {
  MultiValue list;
  if (const Array* entries = value.asArray()) {
    for (const Value& entry : *entries)
      list.addValue(entry["value"].stringValue(), entry["label"].stringValue());
  }
  return list;
}

// Tells an absent name from an empty one: only a stored string gives a value, so a missing key
// stays nullopt and save() then writes no key for it.
std::optional<std::string> optionalString(const Value& value) {
  if (auto text = value.asString()) return std::string(*text);
  return std::nullopt;
}

}  // namespace

std::string localizedLabel(std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {kABPersonPhoneMainLabel, "main"},
      {kABHomeLabel, "home"},
      {kABWorkLabel, "work"},
      {kABOtherLabel, "other"},
      {kABPersonPhoneMobileLabel, "mobile"}};
  for (const auto& [raw, word] : kLabels)
    if (raw == label) return std::string(word);
  // Labels other than the five known constants are returned unchanged.
  return std::string(label);
}

std::filesystem::path AddressBook::storePath() {
  return AppHome::library() / "AddressBook.plist";
}

AddressBook::AddressBook() {
  load();
  // The observation is a member: it ends before this copy does.
  saved_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kSavedNotification), nullptr, [this](const Notification& notification) {
        // Notifications from this instance's own save() are skipped, since its list already
        // matches the file.
        if (notification.object == this) return;
        load();
        if (externalChange_) externalChange_();
      });
}

AddressBook::~AddressBook() = default;

void AddressBook::load() {
  // Starts from an empty list and ID 1, so a missing or unreadable file leaves an empty book
  // rather than the previous contents.
  people_ = std::make_shared<std::vector<Person>>();
  nextID_ = 1;
  unsaved_ = false;
  std::error_code ec;
  if (!std::filesystem::exists(storePath(), ec)) return;
  Error error;
  auto book = PropertyList::fromFile(storePath(), nullptr, &error);
  if (!book) {
    log("AddressBook: cannot read " + storePath().string() + ": " + error.localizedDescription());
    return;
  }
  // A stored nextID below 1, or an absent one that reads as 0, is raised to 1 and then raised past
  // each record's ID below: records 3 and 7 with a stored nextID of 5 give 8.
  nextID_ = std::max<ABRecordID>(1, static_cast<ABRecordID>((*book)["nextID"].integerValue()));
  if (const Array* people = (*book)["people"].asArray()) {
    for (const Value& entry : *people) {
      Person person;
      person.recordID = static_cast<ABRecordID>(entry["recordID"].integerValue());
      person.firstName = optionalString(entry["firstName"]);
      person.lastName = optionalString(entry["lastName"]);
      person.phoneNumbers = multiValueFromPlist(entry["phoneNumbers"]);
      person.emails = multiValueFromPlist(entry["emails"]);
      nextID_ = std::max(nextID_, person.recordID + 1);
      people_->push_back(std::move(person));
    }
  }
}

std::vector<Person>& AddressBook::changingPeople() {
  // Copy-on-write: when other holders share the list, the change goes to a fresh copy, and the old
  // list stays as those holders saw it.
  if (people_.use_count() > 1) people_ = std::make_shared<std::vector<Person>>(*people_);
  return *people_;
}

std::vector<Person> AddressBook::peopleWithName(std::string_view name) const {
  std::vector<Person> found;
  for (const Person& person : *people_) {
    const std::string first = person.firstName.value_or("");
    const std::string last = person.lastName.value_or("");
    // Names match by prefix on the first name, the last name, and the two joined by a space, so
    // "Ann S" finds Ann Smith; when either part is empty, the joined form is just the other part.
    const std::string whole = first.empty() || last.empty() ? first + last : first + " " + last;
    if (caseInsensitiveHasPrefix(first, name) || caseInsensitiveHasPrefix(last, name) ||
        caseInsensitiveHasPrefix(whole, name))
      found.push_back(person);
  }
  return found;
}

std::optional<Person> AddressBook::personWithRecordID(ABRecordID id) const {
  auto it = std::find_if(people_->begin(), people_->end(),
                         [id](const Person& person) { return person.recordID == id; });
  if (it == people_->end()) return std::nullopt;
  return *it;
}

bool AddressBook::addRecord(Person& person, Error*) {
  // The new ID is written into the caller's Person, so the caller learns the record's ID; adding
  // never fails.
  person.recordID = nextID_++;
  changingPeople().push_back(person);
  unsaved_ = true;
  return true;
}

bool AddressBook::updateRecord(const Person& person, Error* error) {
  std::vector<Person>& people = changingPeople();
  auto it = std::find_if(people.begin(), people.end(),
                         [&](const Person& stored) { return stored.recordID == person.recordID; });
  // An unknown recordID fails with code 0 in the address book error domain, and the records stay
  // unchanged.
  if (it == people.end()) return fail(error, Error{"ABAddressBookErrorDomain", 0, {}});
  *it = person;
  unsaved_ = true;
  return true;
}

bool AddressBook::removeRecord(ABRecordID id, Error* error) {
  std::vector<Person>& people = changingPeople();
  auto it = std::find_if(people.begin(), people.end(),
                         [id](const Person& person) { return person.recordID == id; });
  if (it == people.end()) return fail(error, Error{"ABAddressBookErrorDomain", 0, {}});
  people.erase(it);
  unsaved_ = true;
  return true;
}

bool AddressBook::save(Error* error) {
  Array people;
  for (const Person& person : *people_) {
    Dictionary entry{{"recordID", Value(person.recordID)},
                     {"phoneNumbers", multiValueToPlist(person.phoneNumbers)},
                     {"emails", multiValueToPlist(person.emails)}};
    // Names are written only when set, matching optionalString on load.
    if (person.firstName) entry.emplace("firstName", Value(*person.firstName));
    if (person.lastName) entry.emplace("lastName", Value(*person.lastName));
    people.emplace_back(std::move(entry));
  }
  const Value book(Dictionary{{"nextID", Value(nextID_)}, {"people", Value(std::move(people))}});
  std::error_code ec;
  // The error from creating the folder is not checked; only the result of the write decides
  // success.
  std::filesystem::create_directories(storePath().parent_path(), ec);
  if (!PropertyList::writeToFile(book, storePath(), PropertyListFormat::Binary, error))
    return false;
  // The book counts as saved, and other books are told to reload, only after the write succeeded.
  unsaved_ = false;
  NotificationCenter::defaultCenter().postNotification(kSavedNotification, this);
  return true;
}

}  // namespace platform
