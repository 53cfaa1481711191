#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct mosquitto;

// Where and how to reach the broker: the same choices as the program's own
// broker settings, and a CA file for a broker whose certificate the
// platform's trust store does not know.
struct BrokerOptions
{
    QString host = QStringLiteral("localhost");
    int port = 1883;
    QString username;
    QString password;
    bool use_tls = false;
    QString ca_file;
    int qos = 1;
};

// libmosquitto's process-wide set-up, for as long as this lives.
class MosquittoLibrary
{
public:
    MosquittoLibrary();
    ~MosquittoLibrary();
    MosquittoLibrary(const MosquittoLibrary &) = delete;
    MosquittoLibrary &operator=(const MosquittoLibrary &) = delete;
};

// One publishing connection, driven on the caller's thread: every call runs
// the client's network work itself, so there is no thread of its own.
// TLS verifies the broker's certificate (against the platform's default
// trust store, or the CA file) and that it names the host.
class Publisher
{
public:
    Publisher();
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Connects and waits until the broker accepts the connection.
    bool connect(const BrokerOptions &options, int timeout_ms, QString *error);
    // Queues one message. Returns false when the connection has failed.
    bool publish(const QString &topic, const QByteArray &payload, bool retain, QString *error);
    // Runs the network work for `timeout_ms`; with `until_fewer_than` above
    // 0 it returns as soon as fewer messages than that are on their way.
    // Returns false when the connection has failed.
    bool serve(int timeout_ms, QString *error, int until_fewer_than = 0);
    // Waits until every message has been delivered to the broker, then
    // disconnects. Returns false when that did not happen in time.
    bool finish(int timeout_ms, QString *error);

    int delivered() const { return delivered_count; }

private:
    struct HandleDeleter
    {
        void operator()(mosquitto *handle) const;
    };

    bool _run_once(int timeout_ms, QString *error);
    // A result code in words, with what the library last logged as an error
    // (a TLS handshake's reason, for one). `system_error`: errno after the call.
    QString _failure(int rc, int system_error) const;

    static void _on_connect(mosquitto *, void *self, int rc);
    static void _on_publish(mosquitto *, void *self, int mid);
    static void _on_log(mosquitto *, void *self, int level, const char *text);

    std::unique_ptr<mosquitto, HandleDeleter> handle;
    int qos = 1;
    int connack = -1;
    int queued = 0;
    int delivered_count = 0;
    QString last_log_error;
};
