#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One program per user folder: two programs on one settings file would each
// write their own document over the other's. The first start holds the lock
// file `sporvisaren.lock` in the folder for its whole run; a later start asks
// it, over a local socket named after the folder, to bring its window
// forward, and ends without touching a file.
class SingleInstance
{
public:
    // How long a later start keeps asking while the first is still starting.
    static constexpr int request_patience_ms = 5000;

    enum class Start {
        Alone,     // this is the one program: the lock is held until destruction
        Forwarded, // another program runs and has brought its window forward
        NoAnswer,  // another program holds the lock but did not answer
        Unguarded, // the lock cannot be taken at all; the program runs without it
    };

    // Takes nothing yet; `folder` is the per-user folder, which exists.
    explicit SingleInstance(const QString &folder);
    ~SingleInstance();

    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the lock, or asks its holder to bring its window forward, trying
    // again for up to `patience_ms`. A lock whose holder has died is taken
    // over at once. *message is the line to print: for Forwarded on standard
    // output, for NoAnswer and Unguarded on standard error; empty for Alone.
    // Needs the application object (the request goes over a local socket).
    Start claim(QString *message, int patience_ms = request_patience_ms);

    QString lock_file_path() const;
    // The local socket's name: the same for every start with this folder,
    // and another for every other folder.
    QString server_name() const;

private:
    QString folder;
    std::unique_ptr<QLockFile> lock;
};

// The first program's end of the request: listens on SingleInstance's
// server_name, reachable by this user only, and emits forward_requested for
// each later start that asks; the start then hears that it was done.
class ForwardServer : public QObject
{
    Q_OBJECT

public:
    explicit ForwardServer(QObject *parent = nullptr);

    // False with a description when the name cannot be listened on.
    bool listen(const QString &name, QString *error);

signals:
    void forward_requested();

private:
    void _accept();
    void _read_request(QLocalSocket *socket);

    QLocalServer *server = nullptr;
};
