/*
 * Runs the modal credential dialog for HTTP requests around one class-wide DialogState, which
 * holds the dialog on screen and the requests queued behind it in arrival order.
 * presentAuthenticationDialogForRequest either queues a request or builds a dialog, shows it and
 * tells the installed presenter. show() builds the bar, the section labels and a table whose data
 * source and delegate is the dialog itself. Login and Cancel apply one answer to every matching
 * waiting request and then call dismiss(). viewDidDisappear clears the shared slot and calls
 * presentNextDialog, so each queued request gets its own dialog in turn.
 */
#include "http/authentication_dialog.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "http/http_request.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/net/http_authentication.h"

namespace http {

using platform::Rect;

namespace {

constexpr float kBarHeight = 44;
// The bar grows by the prompt's height while a prompt shows: 44 + 30 = 74.
constexpr float kBarWithPromptHeight = 74;
constexpr float kPromptHeight = 30;
constexpr float kSectionHeaderHeight = 30;
constexpr float kSectionFooterHeight = 30;
// Inset on each side of a field inside its cell and of the section labels inside the view; a cell
// 320 wide gives a field 300 wide at x 10.
constexpr float kFieldInset = 10;

// The one dialog on screen and the requests waiting behind it. Main thread only.
struct DialogState {
  std::shared_ptr<AuthenticationDialog> shared;
  std::vector<std::shared_ptr<HTTPRequest>> waiting;
};
// A function-local static, so the state is created on first use.
DialogState& dialogState() {
  static DialogState state;
  return state;
}

// Atomic so that canPresent() may read it from any thread while the main thread installs or clears
// it. The pointer is not owned.
std::atomic<AuthenticationDialogPresenter*> installedPresenter{nullptr};

// A table row holding one text field; the dump shows the field.
class CredentialFieldCell : public platform::TableViewCell {
 public:
  CredentialFieldCell() : platform::TableViewCell(Style::Default, "") {
    setSelectionStyle(SelectionStyle::None);
    Rect bounds = contentView().bounds();
    // The field's first frame comes from the content view's current bounds; the autoresizing mask
    // then keeps the inset as the cell changes size.
    field_ = contentView().addSubview(std::make_unique<platform::TextField>(
        Rect(kFieldInset, kFieldInset, bounds.width() - 2 * kFieldInset,
             bounds.height() - 2 * kFieldInset)));
    field_->setAutocapitalizationType(platform::TextAutocapitalizationType::None);
    field_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                platform::kAutoresizingFlexibleHeight);
  }
  std::string dumpText() const override { return field_->dumpText(); }
  platform::TextField& field() { return *field_; }

 private:
  // Raw pointer returned by addSubview; it stays valid for as long as the cell does.
  platform::TextField* field_;  // owned by the content view
};

bool sameOptionalPort(const platform::URL& a, const platform::URL& b) {
  return a.port() == b.port();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Class-wide state

AuthenticationDialog::AuthenticationDialog(std::shared_ptr<HTTPRequest> request, Type type)
    : request_(std::move(request)), type_(type) {
  auto& app = platform::Application::sharedApplication();
  // Notifications are turned on only when they are off, and the flag records it, so the destructor
  // ends only what this dialog began.
  if (!app.isGeneratingDeviceOrientationNotifications()) {
    app.beginGeneratingDeviceOrientationNotifications();
    didEnableRotationNotifications_ = true;
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observations die with the dialog, so `this` outlives every call.
  orientationObservation_ =
      center.addObserver(std::string(platform::kDeviceOrientationDidChangeNotification), nullptr,
                         [this](const platform::Notification&) { orientationChanged(); });
  // Feeds keyboardDidShow, which pads the bottom of the table.
  keyboardObservation_ =
      center.addObserver(std::string(platform::kKeyboardDidShowNotification), nullptr,
                         [this](const platform::Notification&) { keyboardDidShow(); });
}

AuthenticationDialog::~AuthenticationDialog() {
  if (didEnableRotationNotifications_) {
    platform::Application::sharedApplication().endGeneratingDeviceOrientationNotifications();
  }
  // The table is owned by view(), not by this object, so it is detached first and cannot call back
  // into a destroyed dialog.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setTableDelegate(nullptr);
  }
  // The presenting view leaves the window with its controller.
}

bool AuthenticationDialog::canPresent() {
  return installedPresenter.load() != nullptr;
}

void AuthenticationDialog::setPresenter(AuthenticationDialogPresenter* presenter) {
  installedPresenter.store(presenter);
}

std::shared_ptr<AuthenticationDialog> AuthenticationDialog::sharedDialog() {
  return dialogState().shared;
}

std::vector<std::shared_ptr<HTTPRequest>> AuthenticationDialog::waitingRequests() {
  return dialogState().waiting;
}

// Returns true both when the dialog is shown and when the request is queued. Returns false only
// without a presenter or with a null request, and then nothing is queued.
bool AuthenticationDialog::presentAuthenticationDialogForRequest(
    const std::shared_ptr<HTTPRequest>& request) {
  if (!canPresent() || !request) return false;
  auto& state = dialogState();
  if (state.shared) {
    state.waiting.push_back(request);
    return true;
  }
  // A value of 2 from authenticationNeeded() picks the proxy dialog; every other value picks the
  // server dialog.
  Type type = request->authenticationNeeded() == 2 ? ProxyCredentials : ServerCredentials;
  // The constructor is private, so make_shared cannot reach it. Owning the dialog through a
  // shared_ptr before show() lets show() call shared_from_this and weak_from_this.
  std::shared_ptr<AuthenticationDialog> dialog(new AuthenticationDialog(request, type));
  // Set before show(), so any request that arrives while the dialog is being shown is queued
  // behind it.
  state.shared = dialog;
  dialog->show();
  // The presenter may answer at once, which may already have put up the next dialog.
  if (auto* presenter = installedPresenter.load(); presenter && state.shared == dialog) {
    presenter->authenticationDialogDidAppear(*dialog);
  }
  return true;
}

void AuthenticationDialog::dismissSharedDialog() {
  if (auto dialog = dialogState().shared) dialog->dismiss();
}

void AuthenticationDialog::presentNextDialog() {
  auto& state = dialogState();
  // Takes the oldest waiting request. If no presenter is installed any more, that request is
  // cancelled rather than shown.
  if (state.shared || state.waiting.empty()) return;
  auto next = state.waiting.front();
  state.waiting.erase(state.waiting.begin());
  if (!presentAuthenticationDialogForRequest(next)) next->cancelAuthentication();
}

// ---------------------------------------------------------------------------------------
// The screen

bool AuthenticationDialog::isNTLM() const {
  // The scheme of the challenge this dialog answers: the proxy's or the server's.
  std::string scheme = type_ == ProxyCredentials ? request_->proxyAuthenticationScheme()
                                                 : request_->authenticationScheme();
  return scheme == platform::kHttpAuthenticationSchemeNTLM;
}

void AuthenticationDialog::show() {
  // Presented first: presenting gives the view its full-screen frame.
  if (!presentingController_) {
    presentingController_ = std::make_shared<AutorotatingViewController>();
    platform::View* hidden = presentingController_->view();
    hidden->setFrame(Rect());
    hidden->setUserInteractionEnabled(false);
    if (auto* window = platform::Application::sharedApplication().keyWindow()) {
      window->contentView().addSubview(*hidden);
    }
  }
  // Presents only when nothing modal is up yet, so calling show() again rebuilds the screen
  // without presenting twice.
  if (!presentingController_->modalViewController()) {
    presentingController_->presentModalViewController(shared_from_this(), true);
  }

  platform::View* root = view();
  while (!root->subviews().empty()) (void)root->subviews().back()->removeFromSuperview();
  tableView_ = nullptr;
  float width = root->bounds().width();

  std::string title = type_ == ProxyCredentials ? request_->proxyHost() : request_->url().host();
  setTitle(title);
  // The button actions hold weak pointers, so the buttons do not keep the dialog alive, and a tap
  // after the dialog is gone does nothing.
  std::weak_ptr<AuthenticationDialog> weak = weak_from_this();
  navigationItem().setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Cancel, [weak](platform::BarButtonItem&) {
        if (auto self = weak.lock()) self->cancelAuthenticationFromDialog();
      }));
  navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
      "Login", platform::BarButtonItem::Style::Done, [weak](platform::BarButtonItem&) {
        if (auto self = weak.lock()) self->loginWithCredentialsFromDialog();
      }));

  auto bar = std::make_unique<platform::NavigationBar>(Rect(0, 0, width, kBarHeight));
  bar->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  bar->setTitle(title);
  // The prompt label lives inside the bar, at its top, and is shown only while the prompt is
  // non-empty.
  promptLabel_ =
      bar->addSubview(std::make_unique<platform::Label>(Rect(0, 0, width, kPromptHeight)));
  navigationBar_ = root->addSubview(std::move(bar));
  headerLabel_ = root->addSubview(std::make_unique<platform::Label>());
  // Starts with zero height; layoutSectionTexts, called through showTitle, gives the table its
  // real frame.
  auto table = std::make_unique<platform::TableView>(Rect(0, kBarHeight, width, 0),
                                                     platform::TableView::Style::Grouped);
  table->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                             platform::kAutoresizingFlexibleHeight);
  table->setDataSource(this);
  table->setTableDelegate(this);
  tableView_ = root->addSubview(std::move(table));
  footerLabel_ = root->addSubview(std::make_unique<platform::Label>());
  // Lays out the bar, the labels and the table first. Then reloadData creates the cells, and only
  // after that does usernameField() find a cell to focus.
  showTitle();
  tableView_->reloadData();
  if (auto* field = usernameField()) field->becomeFirstResponder();
}

void AuthenticationDialog::showTitle() {
  // Only the two portrait orientations get a prompt; landscape gets an empty prompt and the plain
  // 44-point bar.
  int orientation = interfaceOrientation();
  bool upright = orientation == platform::kInterfaceOrientationPortrait ||
                 orientation == platform::kInterfaceOrientationPortraitUpsideDown;
  if (!upright) {
    prompt_.clear();
  } else {
    prompt_ = type_ == ProxyCredentials ? "Login to this secure proxy server."
                                        : "Login to this secure server.";
  }
  // prompt_ is updated even before show() has built the bar; without a bar there is nothing to lay
  // out.
  if (!navigationBar_) return;
  promptLabel_->setText(prompt_);
  promptLabel_->setHidden(prompt_.empty());
  Rect bounds = view()->bounds();
  float barHeight = prompt_.empty() ? kBarHeight : kBarWithPromptHeight;
  navigationBar_->setFrame(Rect(0, 0, bounds.width(), barHeight));
  promptLabel_->setFrame(Rect(0, 0, bounds.width(), kPromptHeight));
  layoutSectionTexts();
}

// The grouped table's section texts sit above and below the rows; the table fills the
// rest under the bar.
void AuthenticationDialog::layoutSectionTexts() {
  if (!tableView_) return;
  Rect bounds = view()->bounds();
  float top = navigationBar_->frame().maxY();
  float header = heightForHeaderInSection(0);
  // The footer belongs to the Domain section (1) for NTLM and to section 0 otherwise.
  int lastSection = isNTLM() ? 1 : 0;
  float footer = heightForFooterInSection(lastSection);
  headerLabel_->setFrame(Rect(kFieldInset, top, bounds.width() - 2 * kFieldInset, header));
  headerLabel_->setText(titleForHeaderInSection(*tableView_, 0).value_or(""));
  // Clamped at 0, so a short view gives an empty table instead of a negative height.
  float tableHeight = std::max(0.0f, bounds.height() - top - header - footer);
  tableView_->setFrame(Rect(0, top + header, bounds.width(), tableHeight));
  footerLabel_->setFrame(
      Rect(kFieldInset, top + header + tableHeight, bounds.width() - 2 * kFieldInset, footer));
  footerLabel_->setText(titleForFooterInSection(lastSection).value_or(""));
}

int AuthenticationDialog::numberOfSectionsInTableView(platform::TableView&) {
  return isNTLM() ? 2 : 1;
}

int AuthenticationDialog::numberOfRowsInSection(platform::TableView&, int section) {
  // Section 0 holds User and Password; section 1 exists only for NTLM and holds Domain.
  return section == 0 ? 2 : 1;
}

std::unique_ptr<platform::TableViewCell> AuthenticationDialog::cellForRowAtIndexPath(
    platform::TableView&, platform::IndexPath indexPath) {
  auto cell = std::make_unique<CredentialFieldCell>();
  platform::TextField& field = cell->field();
  // This mapping matches the accessors: usernameField is (row 0, section 0), passwordField is (1,
  // 0) and domainField is (0, 1).
  if (indexPath.section == 0 && indexPath.row == 0) {
    field.setPlaceholder("User");
  } else if (indexPath.section == 0) {
    field.setPlaceholder("Password");
    field.setSecureTextEntry(true);
  } else {
    field.setPlaceholder("Domain");
  }
  return cell;
}

std::optional<std::string> AuthenticationDialog::titleForHeaderInSection(platform::TableView&,
                                                                         int section) {
  if (section != 0) return std::nullopt;
  // The realm of the challenge being answered: the proxy's for a proxy dialog.
  return type_ == ProxyCredentials ? request_->proxyAuthenticationRealm()
                                   : request_->authenticationRealm();
}

std::optional<std::string> AuthenticationDialog::titleForFooterInSection(int section) const {
  int lastSection = isNTLM() ? 1 : 0;
  // Only the last section gets a footer, so exactly one footer shows.
  if (section != lastSection) return std::nullopt;
  // Basic sends the password as it is: in the clear unless the connection is TLS. The
  // connection to a proxy is never TLS here.
  bool basic = (type_ == ProxyCredentials
                    ? request_->proxyAuthenticationScheme()
                    : request_->authenticationScheme()) == platform::kHttpAuthenticationSchemeBasic;
  // Only a server dialog over https counts as encrypted. Basic over http, or Basic to any proxy,
  // gives the "clear" text; any scheme other than Basic gives "securely".
  bool encrypted = type_ == ServerCredentials && request_->url().scheme() == "https";
  if (basic && !encrypted) return "Password will be sent in the clear.";
  return "Password will be sent securely.";
}

float AuthenticationDialog::heightForHeaderInSection(int section) const {
  return section == 0 ? kSectionHeaderHeight : 0;
}

float AuthenticationDialog::heightForFooterInSection(int section) const {
  // 30 points exactly when the section has footer text, and 0 otherwise.
  return titleForFooterInSection(section) ? kSectionFooterHeight : 0;
}

platform::TextField* AuthenticationDialog::textFieldInRow(int row, int section) const {
  if (!tableView_) return nullptr;
  // Asks the table for the cell at {section, row}. Returns null when there is no table or when the
  // cell found is not a credential cell.
  auto* cell =
      dynamic_cast<CredentialFieldCell*>(tableView_->cellForRowAtIndexPath({section, row}));
  return cell ? &cell->field() : nullptr;
}

void AuthenticationDialog::keyboardDidShow() {
  if (!tableView_) return;
  platform::EdgeInsets insets = tableView_->contentInset();
  // Only the bottom inset is changed, to the fixed keyboard height; the other insets are kept as
  // they were.
  insets.bottom = platform::kKeyboardHeight;
  tableView_->setContentInset(insets);
  tableView_->setScrollIndicatorInsets(insets);
}

void AuthenticationDialog::orientationChanged() {
  // The title is refreshed even when the view is not loaded; the rotation below needs a loaded
  // view.
  showTitle();
  if (!isViewLoaded()) return;
  auto& app = platform::Application::sharedApplication();
  int orientation = app.statusBarOrientation();
  double angle = 0;
  // Landscape left turns the view by +90°, landscape right by −90° and upside down by 180°;
  // portrait keeps 0.
  switch (orientation) {
    case platform::kInterfaceOrientationLandscapeLeft:
      angle = M_PI / 2;
      break;
    case platform::kInterfaceOrientationLandscapeRight:
      angle = -M_PI / 2;
      break;
    case platform::kInterfaceOrientationPortraitUpsideDown:
      angle = M_PI;
      break;
    default:
      break;
  }
  Rect frame = app.applicationFrame();
  // The view is turned by ±90° in landscape, so width and height are swapped: a 320×460 frame
  // becomes 460×320.
  if (platform::isLandscapeOrientation(orientation))
    frame = Rect(frame.origin.x, frame.origin.y, frame.height(), frame.width());
  platform::View* root = view();
  platform::View::animate("AuthenticationDialogRotation", 0.3, [&] {
    root->setTransform(platform::AffineTransform::rotation(static_cast<float>(angle)));
    root->setFrame(frame);
  });
  // Lays the labels and the table out again for the new bounds.
  layoutSectionTexts();
}

void AuthenticationDialog::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                     double duration) {
  AutorotatingViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  // The base class runs first, then the prompt and the bar height follow the new orientation.
  showTitle();
}

// ---------------------------------------------------------------------------------------
// Answers

std::vector<std::shared_ptr<HTTPRequest>> AuthenticationDialog::requestsRequiringTheseCredentials()
    const {
  // Realms are compared for the challenge this dialog answers, proxy or server.
  auto realmOf = [this](const HTTPRequest& r) {
    return type_ == ProxyCredentials ? r.proxyAuthenticationRealm() : r.authenticationRealm();
  };
  std::vector<std::shared_ptr<HTTPRequest>> out;
  const platform::URL& url = request_->url();
  for (const auto& other : dialogState().waiting) {
    // A waiting request is served only if it has the same authenticationNeeded value, host, port,
    // scheme and realm. The dialog's own request is skipped here and appended last, so the result
    // always holds it exactly once.
    if (other == request_ || other->authenticationNeeded() != request_->authenticationNeeded())
      continue;
    const platform::URL& otherURL = other->url();
    if (otherURL.host() != url.host() || !sameOptionalPort(otherURL, url) ||
        otherURL.scheme() != url.scheme() || realmOf(*other) != realmOf(*request_))
      continue;
    out.push_back(other);
  }
  out.push_back(request_);
  return out;
}

void AuthenticationDialog::loginWithCredentialsFromDialog() {
  // Guards against answering twice. dismiss() also sets the flag, so the buttons do nothing after
  // a dismissal.
  if (answered_) return;
  answered_ = true;
  // Answering can lead to viewDidDisappear resetting the shared slot, which may hold the last
  // other reference; this keeps the dialog alive until the method returns.
  auto keepAlive = shared_from_this();
  std::string user = usernameField() ? usernameField()->text() : "";
  std::string password = passwordField() ? passwordField()->text() : "";
  std::optional<std::string> domain;
  // A domain is sent only for NTLM, as an empty string when the Domain field cannot be found.
  if (isNTLM()) domain = domainField() ? domainField()->text() : "";
  auto& waiting = dialogState().waiting;
  for (const auto& r : requestsRequiringTheseCredentials()) {
    if (type_ == ProxyCredentials) {
      r->setProxyUsername(user);
      r->setProxyPassword(password);
      if (domain) r->setProxyDomain(*domain);
    } else {
      r->setUsername(user);
      r->setPassword(password);
      if (domain) r->setDomain(*domain);
    }
    r->retryUsingSuppliedCredentials();
    // Each answered request leaves the queue, so presentNextDialog does not show another dialog
    // for it.
    waiting.erase(std::remove(waiting.begin(), waiting.end(), r), waiting.end());
  }
  dismiss();
}

void AuthenticationDialog::cancelAuthenticationFromDialog() {
  if (answered_) return;
  answered_ = true;
  auto keepAlive = shared_from_this();
  auto& waiting = dialogState().waiting;
  for (const auto& r : requestsRequiringTheseCredentials()) {
    r->cancelAuthentication();
    waiting.erase(std::remove(waiting.begin(), waiting.end(), r), waiting.end());
  }
  dismiss();
}

void AuthenticationDialog::dismiss() {
  auto keepAlive = shared_from_this();
  answered_ = true;
  // Goes through the presenting controller only when this dialog is its modal. Otherwise
  // viewDidDisappear is called directly, so the shared slot is still cleared and the queue still
  // advances.
  if (presentingController_ && presentingController_->modalViewController().get() == this) {
    presentingController_->dismissModalViewControllerAnimated(true);
  } else {
    viewDidDisappear(false);
  }
}

void AuthenticationDialog::viewDidDisappear(bool animated) {
  AutorotatingViewController::viewDidDisappear(animated);
  // Gone from the screen: the presenting view leaves the window and the next waiting
  // request gets a dialog.
  if (presentingController_ && !presentingController_->modalViewController()) {
    (void)presentingController_->view()->removeFromSuperview();
  }
  auto& state = dialogState();
  // Only the shared dialog advances the queue; any other dialog that disappears leaves the state
  // as it is.
  if (state.shared.get() != this) return;
  state.shared.reset();
  // Called after the reset because presentNextDialog does nothing while a dialog is shared.
  presentNextDialog();
}

}  // namespace http
