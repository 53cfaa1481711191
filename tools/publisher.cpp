#include "publisher.h"

#include "tls_trust.h"

#include <QElapsedTimer>
#include <QFile>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

MosquittoLibrary::MosquittoLibrary()
{
    mosquitto_lib_init();
}

MosquittoLibrary::~MosquittoLibrary()
{
    mosquitto_lib_cleanup();
}

void Publisher::HandleDeleter::operator()(mosquitto *handle) const
{
    mosquitto_destroy(handle);
}

Publisher::Publisher() : handle_(mosquitto_new(nullptr, true, this))
{
    if (!handle_)
        return;
    mosquitto_connect_callback_set(handle_.get(), &Publisher::on_connect);
    mosquitto_publish_callback_set(handle_.get(), &Publisher::on_publish);
    mosquitto_log_callback_set(handle_.get(), &Publisher::on_log);
}

Publisher::~Publisher() = default;

bool Publisher::connect(const BrokerOptions &options, int timeout_ms, QString *error)
{
    if (!handle_) {
        *error = QStringLiteral("cannot create an MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.username.isEmpty())
        rc = mosquitto_username_pw_set(handle_.get(), options.username.toUtf8().constData(),
                                       options.password.toUtf8().constData());
    if (rc == MOSQ_ERR_SUCCESS && options.use_tls) {
        if (options.ca_file.isEmpty()) {
            // The program's own trust set-up: the system store on Windows too.
            rc = use_default_trust(handle_.get(), nullptr, nullptr);
        } else
            rc = mosquitto_tls_set(handle_.get(), QFile::encodeName(options.ca_file).constData(), nullptr, nullptr,
                                   nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(handle_.get(), false);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("cannot set up TLS: %1").arg(failure(rc, errno));
            return false;
        }
    }
    qos_ = options.qos;
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect(handle_.get(), options.host.toUtf8().constData(), options.port, 30);
    const int connect_errno = errno;
    const QString where = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot connect to the broker at %1: %2").arg(where, failure(rc, connect_errno));
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    QString loop_error;
    while (connack_ < 0 && clock.elapsed() < timeout_ms) {
        if (!run_once(100, &loop_error))
            break;
    }
    if (connack_ > 0) {
        *error = QStringLiteral("the broker at %1 refused the connection: %2")
                     .arg(where, QString::fromUtf8(mosquitto_connack_string(connack_)));
        return false;
    }
    if (connack_ < 0) {
        *error =
            loop_error.isEmpty()
                ? QStringLiteral("the broker at %1 did not answer within %2 seconds").arg(where).arg(timeout_ms / 1000)
                : QStringLiteral("cannot connect to the broker at %1: %2").arg(where, loop_error);
        return false;
    }
    return true;
}

bool Publisher::publish(const QString &topic, const QByteArray &payload, bool retain, QString *error)
{
    const QByteArray topic_bytes = topic.toUtf8();
    const int rc = mosquitto_publish(handle_.get(), nullptr, topic_bytes.constData(), payload.size(),
                                     payload.constData(), qos_, retain);
    const int publish_errno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot publish: %1").arg(failure(rc, publish_errno));
        return false;
    }
    ++queued_;
    return true;
}

bool Publisher::serve(int timeout_ms, QString *error, int until_fewer_than)
{
    QElapsedTimer clock;
    clock.start();
    do {
        const qint64 left = timeout_ms - clock.elapsed();
        if (!run_once(static_cast<int>(std::max<qint64>(0, std::min<qint64>(100, left))), error))
            return false;
        if (until_fewer_than > 0 && queued_ - delivered_ < until_fewer_than)
            return true;
    } while (clock.elapsed() < timeout_ms);
    return true;
}

bool Publisher::finish(int timeout_ms, QString *error)
{
    QElapsedTimer clock;
    clock.start();
    while (delivered_ < queued_ && clock.elapsed() < timeout_ms) {
        if (!run_once(100, error))
            return false;
    }
    if (delivered_ < queued_) {
        *error = QStringLiteral("%1 of %2 messages were not delivered within %3 seconds")
                     .arg(queued_ - delivered_)
                     .arg(queued_)
                     .arg(timeout_ms / 1000);
        return false;
    }
    mosquitto_disconnect(handle_.get());
    mosquitto_loop(handle_.get(), 100, 1);
    return true;
}

bool Publisher::run_once(int timeout_ms, QString *error)
{
    const int rc = mosquitto_loop(handle_.get(), timeout_ms, 1);
    const int loop_errno = errno;
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    *error = failure(rc, loop_errno);
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
        *error = QStringLiteral("the connection to the broker was lost: ") + *error;
    return false;
}

QString Publisher::failure(int rc, int system_error) const
{
    QString text = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(system_error))
                                        : QString::fromUtf8(mosquitto_strerror(rc));
    if (!last_log_error_.isEmpty())
        text += QStringLiteral(" (%1)").arg(last_log_error_);
    return text;
}

void Publisher::on_connect(mosquitto *, void *self, int rc)
{
    static_cast<Publisher *>(self)->connack_ = rc;
}

void Publisher::on_publish(mosquitto *, void *self, int)
{
    ++static_cast<Publisher *>(self)->delivered_;
}

void Publisher::on_log(mosquitto *, void *self, int level, const char *text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<Publisher *>(self)->last_log_error_ = QString::fromUtf8(text);
}
