/*
 * Answers modal dialogs from a timer, which still fires while a dialog's own event loop blocks the
 * test code. Each tick hands the active modal window to _answer(), which notes what the window
 * showed and clicks a button. When _answer() returns false, the window stays open and is tried
 * again at the next tick.
 */
#include "modal_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

void press(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

ModalAnswerer::ModalAnswerer()
{
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::_poll);
    timer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::_poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A window that was answered may take a moment to leave the screen.
    if (!modal || !modal->isVisible() || modal == last_answered)
        return;
    // Remembered only once answered, so a window that is not ready yet gets another try 5 ms
    // later.
    if (_answer(modal))
        last_answered = modal;
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton button) : wanted(button) {}

QStringList MessageBoxAnswerer::summaries() const
{
    QStringList result;
    for (const SeenBox &box : seen_boxes)
        result << box.title + QStringLiteral(": ") + box.text;
    return result;
}

// Counts the boxes answered since construction, not since this call. qWait keeps the event loop
// running, so the timer can go on answering meanwhile.
bool MessageBoxAnswerer::wait_for(int count, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (seen_boxes.size() < count && clock.elapsed() < timeout_ms)
        QTest::qWait(10);
    return seen_boxes.size() >= count;
}

bool MessageBoxAnswerer::_answer(QWidget *modal)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return false;
    // If Yes is wanted but the box has no such button, the default button is tried, then the
    // escape button, then the first one.
    QAbstractButton *button = wanted != QMessageBox::NoButton ? box->button(wanted) : nullptr;
    if (!button)
        button = box->defaultButton();
    if (!button)
        button = box->escapeButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (!button)
        return false;
    // Recorded before the click, since that may close the box.
    seen_boxes.append(SeenBox{box->windowTitle(), box->text(), box->icon(), box->parentWidget()});
    press(button);
    return true;
}

FolderChooserAnswerer::FolderChooserAnswerer(const QString &folder) : folder(folder) {}

bool FolderChooserAnswerer::_answer(QWidget *modal)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog)
        return false;
    // Both widgets are found by the object names in Qt's own file dialog; if either is missing,
    // nothing is clicked.
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    auto *name_field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!buttons || !name_field)
        return false;
    QPushButton *button = nullptr;
    if (folder.isEmpty()) {
        // An empty folder stands for the user cancelling.
        button = buttons->button(QDialogButtonBox::Cancel);
    } else {
        name_field->setText(QDir::toNativeSeparators(folder));
        button = buttons->button(QDialogButtonBox::Open);
        // The choose button is enabled once the typed folder has been checked.
        if (button && !button->isEnabled())
            return false;
    }
    if (!button)
        return false;
    last_title = dialog->windowTitle();
    parent = dialog->parentWidget();
    const QFileDialog::FileMode mode = dialog->fileMode();
    // ShowDirsOnly alone is not enough: combined with ExistingFile, for example, the dialog still
    // chooses files and this becomes false.
    folders_only = dialog->testOption(QFileDialog::ShowDirsOnly) && mode != QFileDialog::AnyFile &&
                   mode != QFileDialog::ExistingFile && mode != QFileDialog::ExistingFiles;
    ++answer_count;
    press(button);
    return true;
}
