#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

class QFileDialog;

// Answers modal windows for real while it lives: every few milliseconds it
// looks at QApplication::activeModalWidget(), also inside the nested event
// loop of a box that the code under test is showing, and answers what it
// recognises. Nothing is checked inside the timer: what was seen is recorded
// for the test to compare once the code under test has returned.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    ~ModalAnswerer() override;

protected:
    ModalAnswerer();
    // Answers `modal` and returns true, or returns false to leave it alone.
    virtual bool _answer(QWidget *modal) = 0;

private:
    void _poll();

    QTimer timer;
    QPointer<QWidget> last_answered;
};

// One message box as it was shown.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
};

// Answers every message box in turn with `button`, or with the box's default
// button when it has no such button (or none was asked for).
class MessageBoxAnswerer : public ModalAnswerer
{
    Q_OBJECT

public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton button = QMessageBox::NoButton);

    const QVector<SeenBox> &boxes() const { return seen_boxes; }
    // "title: text" of each box, in order, for comparing a whole sequence.
    QStringList summaries() const;
    // Waits (running the event loop) until `count` boxes have been answered.
    bool wait_for(int count, int timeout_ms = 20000);

protected:
    bool _answer(QWidget *modal) override;

private:
    QMessageBox::StandardButton wanted;
    QVector<SeenBox> seen_boxes;
};

// Answers the folder chooser, the toolkit's own QFileDialog (set
// Qt::AA_DontUseNativeDialogs first, so that it is a widget): types `folder`
// into its name field and presses its choose button, or presses its cancel
// button when `folder` is empty.
class FolderChooserAnswerer : public ModalAnswerer
{
    Q_OBJECT

public:
    explicit FolderChooserAnswerer(const QString &folder);

    int times_answered() const { return answer_count; }
    // What the last chooser showed.
    QString title() const { return last_title; }
    QWidget *parent_widget() const { return parent; }
    bool shows_folders_only() const { return folders_only; }

protected:
    bool _answer(QWidget *modal) override;

private:
    QString folder;
    int answer_count = 0;
    QString last_title;
    QWidget *parent = nullptr;
    bool folders_only = false;
};
