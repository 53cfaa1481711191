#include "single_instance.h"

#include "local_socket.h"

#include "foreground.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

namespace {

const QByteArray forward_request = "forward\n";
const QByteArray forward_reply = "ok\n";
// A request or reply longer than this is not one of ours.
constexpr qint64 max_line_bytes = 64;
// How long the server gives a peer to say its request.
constexpr int request_timeout_ms = 2000;
// The pause between two tries of a later start.
constexpr int retry_pause_ms = 100;
// A lock file that stays without its holder's identity this long was cut
// short (a power cut while it was written): a live holder writes it at once.
constexpr qint64 unreadable_lock_grace_ms = 1000;

// One request to the running program; true once it has answered that its
// window came forward.
bool ask_to_forward(const QString &name, QDeadlineTimer deadline)
{
    const auto remaining = [&deadline] { return static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1)); };
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(remaining()))
        return false;
    socket.write(forward_request);
    if (!socket.waitForBytesWritten(remaining()))
        return false;
    QByteArray reply;
    while (!reply.endsWith('\n') && reply.size() <= max_line_bytes) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining()))
            break;
        reply += socket.read(max_line_bytes + 1 - reply.size());
    }
    return reply == forward_reply;
}

QString lock_error_text(QLockFile::LockError error)
{
    if (error == QLockFile::PermissionError)
        return QStringLiteral("ingen skriveadgang til mappen");
    return QStringLiteral("filen kunne ikke skrives");
}

QString unguarded_line(const QString &lock_path, const QString &reason)
{
    return QStringLiteral("Kan ikke låse %1: %2; start ikke Sporvisaren igen, mens dette program kører")
        .arg(QDir::toNativeSeparators(lock_path), reason);
}

} // namespace

SingleInstance::SingleInstance(const QString &folder)
    : folder(folder), lock(std::make_unique<QLockFile>(lock_file_path()))
{
    // Only a dead holder makes a lock stale, never its age: a program may run
    // for weeks. A holder that died, or whose process number now belongs to
    // another program or to an earlier boot, is recognised by QLockFile.
    lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lock_file_path() const
{
    return QDir(folder).filePath(QStringLiteral("sporvisaren.lock"));
}

QString SingleInstance::server_name() const
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    const QString path = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return local_server_name(QStringLiteral("sporvisaren-") + QString::fromLatin1(digest));
}

SingleInstance::Start SingleInstance::claim(QString *message, int patience_ms)
{
    message->clear();
    const QDeadlineTimer deadline(patience_ms);
    QElapsedTimer unreadable_for;
    qint64 holder_pid = 0;
    QString holder_host;
    const QString name = server_name();
    for (;;) {
        // With no wait, tryLock still removes a stale lock and takes it.
        if (lock->tryLock(0))
            return Start::Alone;
        if (lock->error() != QLockFile::LockFailedError) {
            *message = unguarded_line(lock_file_path(), lock_error_text(lock->error()));
            return Start::Unguarded;
        }
        if (lock->getLockInfo(&holder_pid, &holder_host, nullptr)) {
            unreadable_for.invalidate();
            // Windows lets a program take the foreground only when allowed.
            allow_foreground_window(holder_pid);
            if (ask_to_forward(name, deadline)) {
                *message = QStringLiteral("Sporvisaren kører allerede; vinduet er hentet frem");
                return Start::Forwarded;
            }
        } else if (QFileInfo::exists(lock_file_path())) {
            if (!unreadable_for.isValid()) {
                unreadable_for.start();
            } else if (unreadable_for.elapsed() >= unreadable_lock_grace_ms) {
                // Removal fails while a live holder keeps the file open.
                if (lock->removeStaleLockFile())
                    continue;
                *message =
                    unguarded_line(lock_file_path(), QStringLiteral("låsefilen kan hverken læses eller fjernes"));
                return Start::Unguarded;
            }
        } else {
            // Released between the two looks: take it now.
            if (!deadline.hasExpired())
                continue;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(retry_pause_ms, deadline.remainingTime())));
    }
    // In a folder where no file can be made, a stale lock cannot be removed,
    // and no program can write its settings over another's. The probe is
    // the file QLockFile itself takes to remove a stale lock.
    QLockFile probe(lock_file_path() + QStringLiteral(".rmlock"));
    if (!probe.tryLock(0) && probe.error() == QLockFile::PermissionError) {
        *message = unguarded_line(lock_file_path(), lock_error_text(QLockFile::PermissionError));
        return Start::Unguarded;
    }
    const QString holder = holder_host.isEmpty() ? QStringLiteral("proces %1").arg(holder_pid)
                                                 : QStringLiteral("proces %1 på %2").arg(holder_pid).arg(holder_host);
    // Also a first program whose start takes long (a large picture index).
    *message = QStringLiteral("Sporvisaren kører allerede (%1), men svarer ikke; prøv igen om lidt, eller slet "
                              "låsefilen %2, hvis intet program kører")
                   .arg(holder, QDir::toNativeSeparators(lock_file_path()));
    return Start::NoAnswer;
}

ForwardServer::ForwardServer(QObject *parent) : QObject(parent), server(new QLocalServer(this))
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &ForwardServer::_accept);
}

bool ForwardServer::listen(const QString &name, QString *error)
{
    // The caller holds the lock: a socket of that name was left by a holder
    // that died.
    QLocalServer::removeServer(name);
    if (server->listen(name))
        return true;
    if (error)
        *error = QStringLiteral("En ny start af Sporvisaren kan ikke hente vinduet frem: %1 (%2)")
                     .arg(server->errorString(), name);
    return false;
}

void ForwardServer::_accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read_request(socket); });
        // A peer that says nothing is not waited for.
        QTimer::singleShot(request_timeout_ms, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        _read_request(socket);
    }
}

void ForwardServer::_read_request(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > max_line_bytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(max_line_bytes + 1);
    if (line == forward_request) {
        emit forward_requested();
        socket->write(forward_reply);
    }
    socket->disconnectFromServer();
}
