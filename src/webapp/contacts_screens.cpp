/*
 * Hands the user's actions on these headless screens to their delegates; with no delegate set, an
 * action reaches nobody.
 */
#include "webapp/contacts_screens.h"

namespace webapp {

void NewPersonViewController::finish(bool save) {
  std::optional<platform::Person> saved;
  // `saved` stays empty unless both the add and the save succeed, so a failed save reports the
  // same as Cancel.
  if (save && addressBook_.addRecord(person_) && addressBook_.save()) saved = person_;
  if (delegate_) delegate_->newPersonViewDidComplete(saved);
}

ContactsPicker::ContactsPicker()
    : NavigationController(std::make_shared<platform::ViewController>()) {}

void ContactsPicker::selectPerson(const platform::Person& person) {
  if (delegate_) delegate_->didSelectPerson(*this, person);
}

void ContactsPicker::cancel() {
  if (delegate_) delegate_->didCancel(*this);
}

}  // namespace webapp
