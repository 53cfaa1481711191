/*
 * Opens one MQTT connection through libmosquitto, sends messages over it and waits for their
 * delivery. connect() has to succeed before the first publish(); after that the caller keeps the
 * session going with serve() and closes it with finish(). These waiting methods drive the network
 * through _run_once(), and libmosquitto calls the static callbacks on the same thread. The
 * callbacks store the broker's answer, the delivery count and the last logged error, which the
 * waiting loops and _failure() read without a lock.
 */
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

// Has to run after the last Publisher is gone, because mosquitto_destroy() still needs the
// library.
MosquittoLibrary::~MosquittoLibrary()
{
    mosquitto_lib_cleanup();
}

void Publisher::HandleDeleter::operator()(mosquitto *client) const
{
    mosquitto_destroy(client);
}

// With no client id, libmosquitto requires a clean session (true). `this` comes back as `self` in
// each callback, so the object must stay at one address. A failed creation leaves the handle null,
// which connect() reports.
Publisher::Publisher() : handle(mosquitto_new(nullptr, true, this))
{
    if (!handle)
        return;
    mosquitto_connect_callback_set(handle.get(), &Publisher::_on_connect);
    mosquitto_publish_callback_set(handle.get(), &Publisher::_on_publish);
    mosquitto_log_callback_set(handle.get(), &Publisher::_on_log);
}

Publisher::~Publisher() = default;

bool Publisher::connect(const BrokerOptions &options, int timeout_ms, QString *error)
{
    if (!handle) {
        *error = QStringLiteral("cannot create an MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.username.isEmpty())
        rc = mosquitto_username_pw_set(handle.get(), options.username.toUtf8().constData(),
                                       options.password.toUtf8().constData());
    if (rc == MOSQ_ERR_SUCCESS && options.use_tls) {
        if (options.ca_file.isEmpty()) {
            // The program's own trust set-up: the system store on Windows too.
            rc = use_default_trust(handle.get(), nullptr, nullptr);
        } else
            rc = mosquitto_tls_set(handle.get(), QFile::encodeName(options.ca_file).constData(), nullptr, nullptr,
                                   nullptr, nullptr);
        // False keeps the check that the certificate names the host.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(handle.get(), false);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("cannot set up TLS: %1").arg(_failure(rc, errno));
            return false;
        }
    }
    qos = options.qos;
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect(handle.get(), options.host.toUtf8().constData(), options.port, 30);
    // Saved before the strings below are built, as that work may change errno.
    const int connect_errno = errno;
    const QString where = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot connect to the broker at %1: %2").arg(where, _failure(rc, connect_errno));
        return false;
    }

    // The timeout covers only the wait for the broker's answer; mosquitto_connect() has already
    // returned by now.
    QElapsedTimer clock;
    clock.start();
    QString loop_error;
    // connack stays at -1 until _on_connect() stores the answer: 0 for accepted, above 0 for
    // refused.
    while (connack < 0 && clock.elapsed() < timeout_ms) {
        if (!_run_once(100, &loop_error))
            break;
    }
    // Tested before loop_error, so a refusal is reported with its own reason even if the loop
    // failed in the same round.
    if (connack > 0) {
        *error = QStringLiteral("the broker at %1 refused the connection: %2")
                     .arg(where, QString::fromUtf8(mosquitto_connack_string(connack)));
        return false;
    }
    if (connack < 0) {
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
    const int rc = mosquitto_publish(handle.get(), nullptr, topic_bytes.constData(), payload.size(),
                                     payload.constData(), qos, retain);
    const int publish_errno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot publish: %1").arg(_failure(rc, publish_errno));
        return false;
    }
    // Counts only accepted messages; finish() waits until delivered_count reaches this number.
    ++queued;
    return true;
}

bool Publisher::serve(int timeout_ms, QString *error, int until_fewer_than)
{
    QElapsedTimer clock;
    clock.start();
    // Runs at least one round, so a timeout of 0 still moves network traffic.
    do {
        // Slices of at most 100 ms: 250 ms becomes up to 100, 100 and 50. The lower bound matters
        // because mosquitto_loop() takes a negative timeout as its default of one second.
        const qint64 left = timeout_ms - clock.elapsed();
        if (!_run_once(static_cast<int>(std::max<qint64>(0, std::min<qint64>(100, left))), error))
            return false;
        if (until_fewer_than > 0 && queued - delivered_count < until_fewer_than)
            return true;
    } while (clock.elapsed() < timeout_ms);
    // Running out of time is no failure, even with messages still on their way.
    return true;
}

bool Publisher::finish(int timeout_ms, QString *error)
{
    QElapsedTimer clock;
    clock.start();
    while (delivered_count < queued && clock.elapsed() < timeout_ms) {
        if (!_run_once(100, error))
            return false;
    }
    if (delivered_count < queued) {
        *error = QStringLiteral("%1 of %2 messages were not delivered within %3 seconds")
                     .arg(queued - delivered_count)
                     .arg(queued)
                     .arg(timeout_ms / 1000);
        return false;
    }
    mosquitto_disconnect(handle.get());
    // One more round lets the DISCONNECT packet go out. Its result is ignored because the messages
    // are already delivered.
    mosquitto_loop(handle.get(), 100, 1);
    return true;
}

bool Publisher::_run_once(int timeout_ms, QString *error)
{
    const int rc = mosquitto_loop(handle.get(), timeout_ms, 1);
    const int loop_errno = errno;
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    *error = _failure(rc, loop_errno);
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
        *error = QStringLiteral("the connection to the broker was lost: ") + *error;
    return false;
}

QString Publisher::_failure(int rc, int system_error) const
{
    QString text = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(system_error))
                                        : QString::fromUtf8(mosquitto_strerror(rc));
    if (!last_log_error.isEmpty())
        text += QStringLiteral(" (%1)").arg(last_log_error);
    return text;
}

void Publisher::_on_connect(mosquitto *, void *self, int rc)
{
    static_cast<Publisher *>(self)->connack = rc;
}

// At QoS 0 this is called once the message is sent, at QoS 1 and 2 once the broker has completed
// the acknowledgement.
void Publisher::_on_publish(mosquitto *, void *self, int)
{
    ++static_cast<Publisher *>(self)->delivered_count;
}

void Publisher::_on_log(mosquitto *, void *self, int level, const char *text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<Publisher *>(self)->last_log_error = QString::fromUtf8(text);
}
