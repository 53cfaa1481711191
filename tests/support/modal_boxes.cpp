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
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A window that was answered may take a moment to leave the screen.
    if (!modal || !modal->isVisible() || modal == last_answered_)
        return;
    if (answer(modal))
        last_answered_ = modal;
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton button) : button_(button) {}

QStringList MessageBoxAnswerer::summaries() const
{
    QStringList result;
    for (const SeenBox &box : boxes_)
        result << box.title + QStringLiteral(": ") + box.text;
    return result;
}

bool MessageBoxAnswerer::wait_for(int count, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (boxes_.size() < count && clock.elapsed() < timeout_ms)
        QTest::qWait(10);
    return boxes_.size() >= count;
}

bool MessageBoxAnswerer::answer(QWidget *modal)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return false;
    QAbstractButton *button = button_ != QMessageBox::NoButton ? box->button(button_) : nullptr;
    if (!button)
        button = box->defaultButton();
    if (!button)
        button = box->escapeButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (!button)
        return false;
    boxes_.append(SeenBox{box->windowTitle(), box->text(), box->icon(), box->parentWidget()});
    press(button);
    return true;
}

FolderChooserAnswerer::FolderChooserAnswerer(const QString &folder) : folder_(folder) {}

bool FolderChooserAnswerer::answer(QWidget *modal)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog)
        return false;
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    auto *name_field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!buttons || !name_field)
        return false;
    QPushButton *button = nullptr;
    if (folder_.isEmpty()) {
        button = buttons->button(QDialogButtonBox::Cancel);
    } else {
        name_field->setText(QDir::toNativeSeparators(folder_));
        button = buttons->button(QDialogButtonBox::Open);
        // The choose button is enabled once the typed folder has been checked.
        if (button && !button->isEnabled())
            return false;
    }
    if (!button)
        return false;
    title_ = dialog->windowTitle();
    parent_ = dialog->parentWidget();
    const QFileDialog::FileMode mode = dialog->fileMode();
    folders_only_ = dialog->testOption(QFileDialog::ShowDirsOnly) && mode != QFileDialog::AnyFile &&
                    mode != QFileDialog::ExistingFile && mode != QFileDialog::ExistingFiles;
    ++times_answered_;
    press(button);
    return true;
}
