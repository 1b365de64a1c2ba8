#include "webapp/contacts.h"

#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/ui/bar_button_item.h"
#include "webapp/option_readers.h"

namespace webapp {
namespace {

std::string literal(std::string_view text) {
  return platform::javascriptStringLiteral(text, '\'');
}

// Dismisses the modal screen that shows `screen` inside its navigation controller.
void dismissShowing(platform::ViewController& screen) {
  platform::ViewController* shown = screen.navigationController();
  (shown ? *shown : screen).dismissModalViewControllerAnimated(true);
}

}  // namespace

Contacts::Contacts(platform::WebView& webView, WebAppDelegate& gapDelegate,
                   platform::Value settings)
    : WebAppCommand(webView, gapDelegate, std::move(settings)) {
  // The callback is the book's member: it goes with the command.
  addressBook_.registerExternalChangeCallback([this] { addressBookDirty(); });
}

Contacts::~Contacts() {
  addressBook_.unregisterExternalChangeCallback();
  if (newPerson_) newPerson_->setNewPersonViewDelegate(nullptr);
  if (picker_) picker_->setPeoplePickerDelegate(nullptr);
}

bool Contacts::perform(std::string_view selector, const CommandArguments& arguments,
                       const CommandOptions& options) {
  static constexpr Method<Contacts> kMethods[] = {
      {"allContacts:withDict:", &Contacts::allContacts},
      {"contactsCount:withDict:", &Contacts::contactsCount},
      {"newContact:withDict:", &Contacts::newContact},
      {"removeContact:withDict:", &Contacts::removeContact},
      {"displayContact:withDict:", &Contacts::displayContact},
      {"chooseContact:withDict:", &Contacts::chooseContact},
  };
  return performFrom(*this, kMethods, selector, arguments, options);
}

std::string Contacts::listText(const platform::MultiValue& list) {
  if (list.entries.empty()) return "[]";
  std::string text = "[{";
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (i > 0) text += "},{";
    text += "label:" + literal(platform::localizedLabel(list.entries[i].label)) +
            ", value:" + literal(list.entries[i].value);
  }
  return text + "}]";
}

std::string Contacts::contactText(const platform::Person& person) {
  const std::string first = person.firstName.value_or("");
  const std::string last = person.lastName.value_or("");
  std::string name;
  if (person.firstName && person.lastName)
    name = first + " " + last;
  else if (person.firstName)
    name = first;
  return "{ recordID: " + std::to_string(person.recordID) + ", name:" + literal(name) +
         ", firstName:" + literal(first) + ", lastName: " + literal(last) +
         ", phoneNumbers:" + listText(person.phoneNumbers) +
         ", emails: " + listText(person.emails) + ", address:''}";
}

void Contacts::answer(std::string_view function, const std::string& text) {
  if (!isFunctionName(function)) {
    platform::log("Contacts: refused a callback that is not a function name");
    return;
  }
  writeJavascript(std::string(function) + "(" + text + ");");
}

void Contacts::allContacts(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Contacts.allContacts: Missing 1st parameter.");
    return;
  }
  std::vector<platform::Person> filtered;
  const std::vector<platform::Person>* people = nullptr;
  if (auto filter = options.find("nameFilter"); filter != options.end()) {
    filtered = addressBook_.peopleWithName(filter->second);
    people = &filtered;
  } else {
    if (!allPeople_) allPeople_ = addressBook_.allPeople();
    people = &*allPeople_;
  }
  const auto count = static_cast<std::uint32_t>(people->size());
  std::string text = "[";
  // An empty book has no page to pick.
  if (count > 0) {
    const std::uint32_t pageSize = integerValueForKey(options, "pageSize", count, 1, count);
    const std::uint32_t pages = (count + pageSize - 1) / pageSize;
    const std::uint32_t pageNumber = integerValueForKey(options, "pageNumber", 1, 1, pages);
    const std::size_t begin = std::size_t{pageSize} * (pageNumber - 1);
    const std::size_t end = std::min<std::size_t>(begin + pageSize, count);
    for (std::size_t i = begin; i < end; ++i) {
      if (i > begin) text += ",";
      text += contactText((*people)[i]);
    }
  }
  text += "]";
  // The log gets the answer's start and size: a whole address book would make each call
  // a line as long as the book.
  platform::log(answerSummary(arguments[0] + "(" + text + ");"));
  answer(arguments[0], text);
}

void Contacts::contactsCount(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) {
    platform::log("Contacts.contactsCount: Missing 1st parameter.");
    return;
  }
  answer(arguments[0], std::to_string(addressBook_.personCount()));
}

void Contacts::newContact(const CommandArguments& arguments, const CommandOptions& options) {
  platform::Person person;
  if (arguments.size() > 0) person.firstName = arguments[0];
  if (arguments.size() > 1) person.lastName = arguments[1];
  if (arguments.size() > 2)
    person.phoneNumbers.addValue(arguments[2], std::string(platform::kABPersonPhoneMainLabel));

  if (existsValue(options, "true", "gui")) {
    newPerson_ = std::make_shared<NewPersonViewController>(std::move(person), addressBook_);
    newPerson_->setNewPersonViewDelegate(this);
    if (platform::ViewController* presenter = appViewController())
      (void)presenter->presentModalViewController(
          std::make_shared<platform::NavigationController>(newPerson_), true);
    return;
  }

  std::string text;
  if (addressBook_.addRecord(person) && addressBook_.save()) {
    addressBookDirty();
    text = contactText(person);
  }
  if (auto callback = options.find("successCallback"); callback != options.end())
    answer(callback->second, text);
}

void Contacts::newPersonViewDidComplete(const std::optional<platform::Person>& person) {
  if (person) addressBookDirty();
  // Held across the dismissal, which drops the presenter's reference.
  std::shared_ptr<NewPersonViewController> screen = std::move(newPerson_);
  screen->setNewPersonViewDelegate(nullptr);
  dismissShowing(*screen);
}

void Contacts::removeContact(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) {
    platform::log("Contacts.removeContact: Missing 1st parameter.");
    return;
  }
  const auto id = static_cast<platform::ABRecordID>(leadingInteger(arguments[0]));
  std::string text;
  if (auto person = addressBook_.personWithRecordID(id)) {
    if (addressBook_.removeRecord(id) && addressBook_.save()) {
      addressBookDirty();
      text = contactText(*person);
    }
  }
  if (arguments.size() > 1) answer(arguments[1], text);
}

void Contacts::displayContact(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Contacts.displayContact: Missing 1st parameter.");
    return;
  }
  const auto id = static_cast<platform::ABRecordID>(leadingInteger(arguments[0]));
  auto person = addressBook_.personWithRecordID(id);
  if (!person) {
    if (arguments.size() > 1) {
      const std::string message =
          "Contacts.displayContact: Record id " + std::to_string(id) + " not found.";
      platform::log(answerSummary(arguments[1] + "(" + literal(message) + ");"));
      answer(arguments[1], literal(message));
    }
    return;
  }
  auto screen = std::make_shared<PersonViewController>(std::move(*person));
  screen->setAllowsEditing(existsValue(options, "true", "allowsEditing"));
  // The button is the screen's: the screen is alive whenever it can be pressed.
  platform::ViewController* raw = screen.get();
  screen->navigationItem().setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Cancel,
      [raw](platform::BarButtonItem&) { dismissShowing(*raw); }));
  if (platform::ViewController* presenter = appViewController())
    (void)presenter->presentModalViewController(
        std::make_shared<platform::NavigationController>(std::move(screen)), true);
}

void Contacts::chooseContact(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Contacts.chooseContact: Missing 1st parameter.");
    return;
  }
  if (picker_) picker_->setPeoplePickerDelegate(nullptr);
  picker_ = std::make_shared<ContactsPicker>();
  picker_->setPeoplePickerDelegate(this);
  picker_->jsCallback = arguments[0];
  picker_->allowsEditing = existsValue(options, "true", "allowsEditing");
  if (platform::ViewController* presenter = appViewController())
    (void)presenter->presentModalViewController(picker_, true);
}

void Contacts::didSelectPerson(ContactsPicker& picker, const platform::Person& person) {
  if (picker.allowsEditing) {
    auto screen = std::make_shared<PersonViewController>(person);
    screen->setAllowsEditing(true);
    picker.pushViewController(std::move(screen), true);
    return;
  }
  answer(picker.jsCallback, contactText(person));
  picker.dismissModalViewControllerAnimated(true);
}

void Contacts::didCancel(ContactsPicker& picker) {
  picker.dismissModalViewControllerAnimated(true);
}

}  // namespace webapp
