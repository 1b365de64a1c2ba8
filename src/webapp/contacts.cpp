/*
 * Serves the page's address-book commands: listing in pages, counting, adding, removing, showing
 * and choosing contacts. Each answer is a call of a page function whose name has passed
 * isFunctionName. A contact is first split into TextPieces, which are either plain code or literal
 * text. These pieces are views into the person or into a `made` deque. joined() writes them in one
 * go, while ContactsAnswer writes them a little at a time, within a budget, for the answer queue.
 * The full list is cached in allPeople_, and addressBookDirty is called before each add or remove
 * and on a change from outside the app.
 */
#include "webapp/contacts.h"

#include <algorithm>
#include <functional>

#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/bar_button_item.h"
#include "webapp/option_readers.h"

namespace webapp {
namespace {

// Returns the single-quoted JavaScript literal of the text, with its quotes.
std::string literal(std::string_view text) {
  return platform::javascriptStringLiteral(text, '\'');
}

// Dismisses the modal screen that shows `screen` inside its navigation controller.
void dismissShowing(platform::ViewController& screen) {
  // A screen presented inside a navigation controller is dismissed through that controller; a
  // screen with none is dismissed itself.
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
  // The screens are shared and may outlive the command, so their delegate pointers to it are
  // cleared.
  if (newPerson_) newPerson_->setNewPersonViewDelegate(nullptr);
  if (picker_) picker_->setPeoplePickerDelegate(nullptr);
}

bool Contacts::perform(std::string_view selector, const CommandArguments& arguments,
                       const CommandOptions& options) {
  // Maps each page selector to its member; performFrom calls the one that matches.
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

namespace {

using TextPiece = Contacts::TextPiece;

// An empty list gives "[]". Two entries give "[{label:<literal>,
// value:<literal>},{label:<literal>, value:<literal>}]". The localized label is stored in `made`,
// a deque, because adding to a deque keeps the earlier strings in place, so the views held by the
// pieces stay valid.
void addListPieces(std::vector<TextPiece>& pieces, const platform::MultiValue& list,
                   std::deque<std::string>& made) {
  if (list.entries.empty()) {
    pieces.push_back({"[]"});
    return;
  }
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    // The first entry opens the array; each later one first closes the previous object.
    pieces.push_back({i == 0 ? "[{label:" : "},{label:"});
    pieces.push_back({made.emplace_back(platform::localizedLabel(list.entries[i].label)), true});
    pieces.push_back({", value:"});
    pieces.push_back({list.entries[i].value, true});
  }
  pieces.push_back({"}]"});
}

// Writes `text`, a piece of a literal, escaped; opens the literal unless the piece before
// it is of the same one, and closes it unless the piece after is.
void appendLiteral(std::string& out, std::string_view text, bool opens, bool closes) {
  // The escaped text carries its quotes at both ends, and only the part between them is copied.
  // For example, "Ann", " " and "Lee" with the first two joining the next give one literal 'Ann
  // Lee': only the first piece opens it and only the last closes it.
  const std::string escaped = literal(text);
  if (opens) out += escaped.front();
  out.append(escaped, 1, escaped.size() - 2);
  if (closes) out += escaped.back();
}

std::string joined(const std::vector<TextPiece>& pieces) {
  std::string text;
  // Tracks whether the previous literal piece left its literal open for this one.
  bool inLiteral = false;
  for (const TextPiece& piece : pieces) {
    if (!piece.literal) {
      text += piece.text;
      continue;
    }
    appendLiteral(text, piece.text, !inLiteral, !piece.joinsNext);
    inLiteral = piece.joinsNext;
  }
  return text;
}

// The contact objects of people[begin, end) as a call of the page's function, made a
// little at a time (AnswerQueue::Pieces): the literals of long texts in slices.
class ContactsAnswer {
 public:
  ContactsAnswer(const ContactsAnswer&) = delete;
  ContactsAnswer& operator=(const ContactsAnswer&) = delete;
  ContactsAnswer(std::string function, std::shared_ptr<const std::vector<platform::Person>> people,
                 std::size_t begin, std::size_t end, bool asArray)
      : function_(std::move(function)),
        people_(std::move(people)),
        next_(begin),
        begin_(begin),
        end_(end),
        asArray_(asArray) {}

  // Writes the opening "f(" or "f([" once, then pieces until at least `budget` bytes have been
  // added on this call. A whole plain piece may go past the budget. It returns true while text
  // remains, and false after writing the closing ");" or "]);".
  bool operator()(std::string& out, std::size_t budget) {
    const std::size_t start = out.size();
    if (!opened_) {
      opened_ = true;
      out += function_ + (asArray_ ? "([" : "(");
    }
    while (out.size() - start < budget) {
      if (piece_ == pieces_.size()) {
        // When the last person of the range is done, the call is closed. An empty range [0, 0)
        // gives "f([]);".
        if (next_ == end_) {
          out += asArray_ ? "]);" : ");";
          return false;
        }
        // A comma goes between contacts, never before the first one of the range.
        if (next_ > begin_) out += ",";
        // The old pieces that viewed `made_` are all written by now, so it can be emptied for the
        // next person.
        made_.clear();
        // The new pieces view this person inside *people_, which the shared pointer keeps alive.
        pieces_ = Contacts::contactPieces((*people_)[next_++], made_);
        piece_ = 0;
        continue;
      }
      const TextPiece& piece = pieces_[piece_];
      if (!piece.literal) {
        out += piece.text;
        ++piece_;
        continue;
      }
      // A long literal in slices: each slice's escapes as in the literal made whole, the
      // slices cut neither a character nor a "</".
      const std::string_view rest = piece.text.substr(offset_);
      // Half the budget is the slice's bound. The remaining text is written on later calls, with
      // offset_ keeping the place.
      const std::string_view slice = platform::javascriptLiteralSlice(rest, budget / 2);
      const bool last = slice.size() == rest.size();
      // A slice opens the quote only if it is the literal's first slice and the piece before it
      // left no literal open. It closes the quote only if it is the piece's last slice and the
      // piece does not join the next one.
      appendLiteral(out, slice, offset_ == 0 && !inLiteral_, last && !piece.joinsNext);
      offset_ += slice.size();
      if (last) {
        inLiteral_ = piece.joinsNext;
        ++piece_;
        offset_ = 0;
      }
    }
    return true;
  }

 private:
  std::string function_;
  std::shared_ptr<const std::vector<platform::Person>> people_;
  // People are written from next_, which runs from begin_ up to end_, exclusive; begin_ is kept to
  // tell the first contact from the rest.
  std::size_t next_, begin_, end_;
  bool asArray_;
  bool opened_ = false;
  std::deque<std::string> made_;   // what pieces_ views besides the person
  std::vector<TextPiece> pieces_;  // of the person being written
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;  // into a literal written in slices
  bool inLiteral_ = false;  // the piece before this one left its literal open
};

}  // namespace

// Writes the list at once, with the same text that the pieces give.
std::string Contacts::listText(const platform::MultiValue& list) {
  std::vector<TextPiece> pieces;
  std::deque<std::string> made;
  addListPieces(pieces, list, made);
  return joined(pieces);
}

std::vector<Contacts::TextPiece> Contacts::contactPieces(const platform::Person& person,
                                                         std::deque<std::string>& made) {
  // A missing name becomes an empty view, so firstName and lastName are then written as ''.
  const std::string_view first = person.firstName ? *person.firstName : std::string_view();
  const std::string_view last = person.lastName ? *person.lastName : std::string_view();
  std::vector<TextPiece> pieces;
  // The record id text is built here, so it is kept in `made`; the piece only views it.
  pieces.push_back(
      {made.emplace_back("{ recordID: " + std::to_string(person.recordID) + ", name:")});
  // The name: first and last name joined by a blank, the first alone, or nothing.
  if (person.firstName && person.lastName) {
    pieces.push_back({first, true, true});
    pieces.push_back({" ", true, true});
    pieces.push_back({last, true});
  } else {
    pieces.push_back({person.firstName ? first : std::string_view(), true});
  }
  pieces.push_back({", firstName:"});
  pieces.push_back({first, true});
  pieces.push_back({", lastName: "});
  pieces.push_back({last, true});
  pieces.push_back({", phoneNumbers:"});
  addListPieces(pieces, person.phoneNumbers, made);
  pieces.push_back({", emails: "});
  addListPieces(pieces, person.emails, made);
  // address is always written as an empty literal.
  pieces.push_back({", address:''}"});
  return pieces;
}

std::string Contacts::contactText(const platform::Person& person) {
  std::deque<std::string> made;
  return joined(contactPieces(person, made));
}

void Contacts::answer(std::string_view function, const std::string& text) {
  // The name is spliced into code run in the page, so anything but a plain function name is
  // refused.
  if (!isFunctionName(function)) {
    platform::log("Contacts: refused a callback that is not a function name");
    return;
  }
  writeJavascript(std::string(function) + "(" + text + ");");
}

void Contacts::answerContacts(std::string_view function, People people, std::size_t begin,
                              std::size_t end, bool asArray, bool log) {
  if (!isFunctionName(function)) {
    platform::log("Contacts: refused a callback that is not a function name");
    return;
  }
  // When log is false, `made` stays empty and the answer is not logged.
  std::function<void(const std::string&, std::size_t)> made;
  // The log gets the answer's start and size: a whole address book would make each call
  // a line as long as the book.
  if (log)
    made = [](const std::string& start, std::size_t size) {
      platform::log(answerSummary(start, size));
    };
  // Shared by the copies the queue may make: its pieces view texts it keeps.
  auto writer = std::make_shared<ContactsAnswer>(std::string(function), std::move(people), begin,
                                                 end, asArray);
  // The lambda holds only the shared pointer, so every copy the queue makes moves the same writer
  // forward.
  writeJavascript([writer](std::string& out, std::size_t budget) { return (*writer)(out, budget); },
                  std::move(made));
}

void Contacts::allContacts(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Contacts.allContacts: Missing 1st parameter.");
    return;
  }
  People people;
  // A nameFilter fetches a fresh list on each call. Without one, the cached full list is used,
  // fetched once until it is reset.
  if (auto filter = options.find("nameFilter"); filter != options.end()) {
    people = std::make_shared<const std::vector<platform::Person>>(
        addressBook_.peopleWithName(filter->second));
  } else {
    if (!allPeople_) allPeople_ = addressBook_.sharedPeople();
    people = allPeople_;
  }
  const auto count = static_cast<std::uint32_t>(people->size());
  // An empty book keeps begin and end at 0, which answers "f([]);".
  std::size_t begin = 0, end = 0;
  // An empty book has no page to pick.
  if (count > 0) {
    // The default page size is the whole book, and both options are clamped. For example, with 25
    // people and pageSize=10 there are 3 pages; pageNumber=3 gives begin 20 and end 25, and a
    // larger pageNumber is clamped to 3.
    const std::uint32_t pageSize = integerValueForKey(options, "pageSize", count, 1, count);
    const std::uint32_t pages = (count + pageSize - 1) / pageSize;
    const std::uint32_t pageNumber = integerValueForKey(options, "pageNumber", 1, 1, pages);
    // The product is taken in size_t, not in the 32-bit type.
    begin = std::size_t{pageSize} * (pageNumber - 1);
    end = std::min<std::size_t>(begin + pageSize, count);
  }
  answerContacts(arguments[0], std::move(people), begin, end, true, true);
}

void Contacts::contactsCount(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) {
    platform::log("Contacts.contactsCount: Missing 1st parameter.");
    return;
  }
  // The count comes from the book itself, not from the cache.
  answer(arguments[0], std::to_string(addressBook_.personCount()));
}

void Contacts::newContact(const CommandArguments& arguments, const CommandOptions& options) {
  platform::Person person;
  // The arguments are, in order, first name, last name and a phone number under the main label.
  if (arguments.size() > 0) person.firstName = arguments[0];
  if (arguments.size() > 1) person.lastName = arguments[1];
  if (arguments.size() > 2)
    person.phoneNumbers.addValue(arguments[2], std::string(platform::kABPersonPhoneMainLabel));

  // With gui=true, in any case, the new-person screen collects the contact instead, and this
  // command gives no answer.
  if (existsValue(options, "true", "gui")) {
    newPerson_ = std::make_shared<NewPersonViewController>(std::move(person), addressBook_);
    newPerson_->setNewPersonViewDelegate(this);
    if (platform::ViewController* presenter = appViewController())
      (void)presenter->presentModalViewController(
          std::make_shared<platform::NavigationController>(newPerson_), true);
    return;
  }

  // Dropped first: the book would copy a list that the cache still shares.
  addressBookDirty();
  // The record counts as added only if both the add and the save succeed; a failed add skips the
  // save.
  const bool added = addressBook_.addRecord(person) && addressBook_.save();
  auto callback = options.find("successCallback");
  if (callback == options.end()) return;
  // On failure the callback is called with no argument, as "f();".
  if (!added) return answer(callback->second, "");
  answerContacts(callback->second,
                 std::make_shared<const std::vector<platform::Person>>(1, std::move(person)), 0, 1,
                 false);
}

void Contacts::newPersonViewDidComplete(const std::optional<platform::Person>& person) {
  // A present person means one was saved, so the cached list is dropped.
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
  std::optional<platform::Person> removed = addressBook_.personWithRecordID(id);
  if (removed) addressBookDirty();  // before the change, as for an add
  // If the remove or the save fails, `removed` is reset, so the page hears of the failure.
  if (removed && !(addressBook_.removeRecord(id) && addressBook_.save())) removed.reset();
  // The second argument is the optional callback; without it there is no answer.
  if (arguments.size() <= 1) return;
  if (!removed) return answer(arguments[1], "");
  answerContacts(arguments[1],
                 std::make_shared<const std::vector<platform::Person>>(1, std::move(*removed)), 0,
                 1, false);
}

void Contacts::displayContact(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Contacts.displayContact: Missing 1st parameter.");
    return;
  }
  const auto id = static_cast<platform::ABRecordID>(leadingInteger(arguments[0]));
  auto person = addressBook_.personWithRecordID(id);
  // An unknown id shows nothing. If a second argument is given, the message is logged and passed
  // to it as a literal.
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
  // Each call makes a new picker, and the old one stops reporting to this command.
  if (picker_) picker_->setPeoplePickerDelegate(nullptr);
  picker_ = std::make_shared<ContactsPicker>();
  picker_->setPeoplePickerDelegate(this);
  picker_->jsCallback = arguments[0];
  picker_->allowsEditing = existsValue(options, "true", "allowsEditing");
  if (platform::ViewController* presenter = appViewController())
    (void)presenter->presentModalViewController(picker_, true);
}

void Contacts::didSelectPerson(ContactsPicker& picker, const platform::Person& person) {
  // With editing allowed, selecting a person opens an editing screen on the picker's stack, and no
  // answer is sent.
  if (picker.allowsEditing) {
    auto screen = std::make_shared<PersonViewController>(person);
    screen->setAllowsEditing(true);
    picker.pushViewController(std::move(screen), true);
    return;
  }
  // The page is answered before the picker is dismissed.
  answerContacts(picker.jsCallback,
                 std::make_shared<const std::vector<platform::Person>>(1, person), 0, 1, false);
  picker.dismissModalViewControllerAnimated(true);
}

void Contacts::didCancel(ContactsPicker& picker) {
  // A cancel dismisses the picker and sends no answer.
  picker.dismissModalViewControllerAnimated(true);
}

}  // namespace webapp
