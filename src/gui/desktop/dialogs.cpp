/*
 * Builds folder pickers, file pickers and message boxes on the heap and hands them to present,
 * which opens them without blocking. The caller gets control back at once, and the choice arrives
 * later through signals whose connections end with the dialog. Those connections are made before
 * present, so no result is missed. paintDialogs stands apart: it sets the style and palette of the
 * whole application.
 */
#include "gui/desktop/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QPalette>
#include <QStyleFactory>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>
#include <QWindow>

namespace wendloft::desktop {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Window-modal over the owner when there is one; deleted once closed.
void present(QDialog* d, QWindow* owner) {
  // Closing deletes the dialog, so it must come from new, and a caller must not keep the pointer
  // past that.
  d->setAttribute(Qt::WA_DeleteOnClose);
  if (owner) {
    // Forces the native window into being. Before that windowHandle returns null, and the owner
    // would not be set.
    d->winId();
    if (QWindow* w = d->windowHandle()) w->setTransientParent(owner);
  }
  // Unlike exec, open returns at once and runs no nested event loop.
  d->open();
}

}  // namespace

void pickFolder(QWindow* owner, const std::string& title, const std::string& start,
                std::function<void(const std::string&)> answer, std::function<void()> closed) {
  auto* d = new QFileDialog(nullptr, q(title), q(start));
  d->setObjectName("pick-folder");
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  // filesSelected comes only when the dialog is accepted, so cancelling leaves answer uncalled.
  QObject::connect(d, &QFileDialog::filesSelected, d, [answer = std::move(answer)](const QStringList& chosen) {
    if (chosen.size() == 1) answer(chosen.front().toStdString());
  });
  // finished comes on accepting and on cancelling alike. An empty closed is not connected, since
  // calling an empty std::function throws.
  if (closed) QObject::connect(d, &QDialog::finished, d, [closed = std::move(closed)](int) { closed(); });
  present(d, owner);
}

void pickFiles(QWindow* owner, const std::string& title, const Filter& filter, bool several,
               std::function<void(const std::vector<std::string>&)> answer) {
  auto* d = new QFileDialog(nullptr, q(title));
  d->setObjectName("pick-files");
  d->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  if (!filter.Extensions.empty()) {
    QStringList patterns;
    // The name "Images" with "png" and "jpg" becomes "Images (*.png *.jpg)", the form Qt parses.
    // Without extensions no name filter is set.
    for (const auto& e : filter.Extensions) patterns << "*." + q(e);
    d->setNameFilter(q(filter.Name) + " (" + patterns.join(' ') + ")");
  }
  QObject::connect(d, &QFileDialog::filesSelected, d, [answer = std::move(answer)](const QStringList& chosen) {
    if (chosen.isEmpty()) return;
    std::vector<std::string> paths;
    for (const auto& c : chosen) paths.push_back(c.toStdString());
    answer(paths);
  });
  present(d, owner);
}

void ask(QWindow* owner, const Question& qn, std::function<void(bool checked)> answer) {
  QMessageBox::Icon icon = QMessageBox::Question;
  if (qn.Kind == Question::Icon::kWarning) icon = QMessageBox::Warning;
  if (qn.Kind == Question::Icon::kInformation) icon = QMessageBox::Information;
  auto* box = new QMessageBox(icon, QString(), q(qn.Text), QMessageBox::NoButton);
  box->setObjectName("ask");
  if (!qn.Detail.empty()) box->setInformativeText(q(qn.Detail));
  QPushButton* accept = box->addButton(q(qn.Accept), QMessageBox::AcceptRole);
  accept->setObjectName("accept");
  QPushButton* cancel = nullptr;
  if (!qn.Cancel.empty()) {
    cancel = box->addButton(q(qn.Cancel), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    // Escape, or closing the window, then counts as pressing cancel, so the handler below does not
    // call answer.
    box->setEscapeButton(cancel);
  }
  // Without a cancel button accept is the default even when AcceptDefault is false, as cancel is
  // null then.
  box->setDefaultButton(qn.AcceptDefault || !cancel ? accept : cancel);
  QCheckBox* check = nullptr;
  if (qn.Check) {
    check = new QCheckBox(q(*qn.Check));
    check->setObjectName("check");
    check->setChecked(false);
    // The box takes ownership of the checkbox, so it lives as long as the handler that reads it.
    box->setCheckBox(check);
  }
  // Qt sizes the box to its shortest lines: a floor on its width keeps a sentence with a
  // path from wrapping into a narrow column.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    // The spacer goes in a new last row across the columns. It has no height, so it only holds the
    // width at 420 or more.
    grid->addItem(new QSpacerItem(420, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  // The result code is ignored, because custom buttons have no standard code; the clicked button
  // is compared instead. The raw pointers stay valid because the box owns both widgets and is the
  // context of the connection.
  QObject::connect(box, &QMessageBox::finished, box, [box, accept, check, answer = std::move(answer)](int) {
    if (box->clickedButton() == accept) answer(check && check->isChecked());
  });
  present(box, owner);
}

void paintDialogs(const DialogColors& c) {
  // create returns null when the style is not available, and the current style then stays.
  // setStyle takes ownership of the new one.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  QPalette p;
  p.setColor(QPalette::Window, c.Window);
  p.setColor(QPalette::Base, c.Surface);
  p.setColor(QPalette::AlternateBase, c.Window);
  p.setColor(QPalette::Button, c.Surface);
  p.setColor(QPalette::WindowText, c.Text);
  p.setColor(QPalette::Text, c.Text);
  p.setColor(QPalette::ButtonText, c.Text);
  p.setColor(QPalette::ToolTipBase, c.Surface);
  p.setColor(QPalette::ToolTipText, c.Text);
  p.setColor(QPalette::PlaceholderText, c.Muted);
  p.setColor(QPalette::Highlight, c.Accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, c.Accent);
  p.setColor(QPalette::Mid, c.Border);
  // setColor without a group writes each colour group, so these disabled shades must come after
  // the general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, c.Muted);
  p.setColor(QPalette::Disabled, QPalette::WindowText, c.Muted);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, c.Muted);
  QApplication::setPalette(p);
}

}  // namespace wendloft::desktop
