/*
 * Renders views and the window as indented text lines. dump writes one view's line and then
 * recurses into its subviews, appending everything to one shared string. Table views list their
 * visible rows and then their non-cell subviews. dumpWindow dumps the content view's children and
 * then adds the modal screens, the alerts, the action sheets and the keyboard.
 */
#include "platform/ui/view_dump.h"

#include <cstdio>

#include "platform/ui/action_sheet.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace platform {
namespace {

std::string number(float v) {
  char buf[32];
  // %g drops trailing zeros and a bare decimal point: 320 prints "320" and 20.5 prints "20.5".
  // Past six significant digits it switches to exponent form (1234567 prints "1.23457e+06").
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string frameText(Rect r) {
  return "{" + number(r.minX()) + ", " + number(r.minY()) + ", " + number(r.width()) + ", " +
         number(r.height()) + "}";
}

void dump(const View& view, int indent, std::string& out) {
  // Two spaces per level: indent 2 gives four spaces.
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
  out += view.className();
  out += ' ';
  out += frameText(view.frame());
  if (view.isHidden()) out += " hidden";
  // A view with empty text gets no quotes at all.
  if (std::string text = view.dumpText(); !text.empty()) out += " \"" + text + "\"";
  // Only a scroll view with bouncing turned off is marked; the default prints nothing extra.
  if (auto* scroll = dynamic_cast<const ScrollView*>(&view); scroll && !scroll->bounces())
    out += " no bounce";
  if (auto* web = dynamic_cast<const WebView*>(&view)) {
    // A web view with no request prints url "".
    out += " url \"" + (web->request() ? web->request()->url() : std::string()) + "\"";
    out += " title \"" + web->title() + "\"";
    if (web->isLoading()) out += " loading";
  }
  out += '\n';
  if (auto* table = dynamic_cast<const TableView*>(&view)) {
    for (IndexPath p : table->indexPathsForVisibleRows()) {
      out.append(static_cast<std::size_t>(indent + 1) * 2, ' ');
      out += "row " + std::to_string(p.section) + "." + std::to_string(p.row);
      if (const TableViewCell* cell = table->cellForRowAtIndexPath(p)) {
        if (std::string text = cell->dumpText(); !text.empty()) out += " \"" + text + "\"";
      }
      out += '\n';
    }
    // Then what a screen put into the table beside its rows (a pull-to-refresh header).
    for (const View* child : view.subviews())
      if (!dynamic_cast<const TableViewCell*>(child)) dump(*child, indent + 1, out);
    // Returns so the table's children are not dumped a second time by the loop below.
    return;
  }
  for (const View* child : view.subviews()) dump(*child, indent + 1, out);
}

}  // namespace

std::string dumpViewTree(const View& view, int indent) {
  std::string out;
  dump(view, indent, out);
  return out;
}

std::string dumpWindow(const Window& window) {
  std::string out = "Window";
  if (window.isHidden()) out += " hidden";
  out += '\n';
  // The content view itself gets no line; its children start at indent 1.
  for (const View* child : window.contentView().subviews()) dump(*child, 1, out);
  for (ViewController* screen : window.modalScreens()) {
    out += "  Modal " + std::string(screen->className()) + "\n";
    // Only a loaded view is dumped, so dumping never triggers loadView on a modal screen.
    if (screen->isViewLoaded()) dump(*screen->view(), 2, out);
  }
  for (const auto& alert : AlertView::shownAlerts()) {
    out += "  AlertView \"" + alert->title() + "\" \"" + alert->message() + "\"";
    // Only the first text field of an alert is shown.
    if (const TextField* field = alert->textFieldAtIndex(0))
      out += " field \"" + field->text() + "\"";
    for (const auto& b : alert->buttonTitles()) out += " [" + b + "]";
    out += '\n';
  }
  for (const auto& sheet : ActionSheet::shownSheets()) {
    out += "  ActionSheet \"" + sheet->title() + "\"";
    for (const auto& b : sheet->buttonTitles()) out += " [" + b + "]";
    out += '\n';
  }
  // The keyboard line appears only while some text input is first responder; its enums print as
  // their numbers.
  if (const TextInputView* input = Keyboard::shared().firstResponder()) {
    out += "  Keyboard type " + std::to_string(static_cast<int>(input->keyboardType())) +
           " return " + std::to_string(static_cast<int>(input->returnKeyType())) + " for " +
           std::string(input->className()) + "\n";
  }
  return out;
}

}  // namespace platform
