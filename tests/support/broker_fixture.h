#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

// A real mosquitto broker for one test, on free loopback ports, with its
// configuration, password file, certificates and log in a temporary folder.
// It has three listeners, all on `localhost`:
//   port()          anonymous;
//   password_port() user name and password required (user(), password());
//   tls_port()      TLS, anonymous, with the certificate server_certificate() chooses.
// The log records every connection, CONNECT, SUBSCRIBE and DISCONNECT (Quiet:
// only the subscriptions); it survives kill() and start(), so a test reads the
// whole history of the run.
// The broker is killed when the fixture is destroyed.
class BrokerFixture
{
public:
    // What the log records. A broker that logs every packet is several times
    // slower than one in use, so throughput runs take Quiet: the start,
    // warnings, errors and every subscription, no connections or packets.
    enum class Logging { Full, Quiet };

    // The certificate the TLS listener serves, applied at the next start().
    enum class ServerCertificate {
        Localhost,          // for localhost, signed by the test CA
        OtherHost,          // for another host name, signed by the test CA
        UntrustedLocalhost, // for localhost, signed by a CA nobody trusts
        Expired,            // for localhost, signed by the test CA, valid in January 2020 only
        NotYetValid,        // for localhost, signed by the test CA, valid from 2099 on
    };

    explicit BrokerFixture(Logging logging = Logging::Full);
    ~BrokerFixture();

    BrokerFixture(const BrokerFixture &) = delete;
    BrokerFixture &operator=(const BrokerFixture &) = delete;

    // Starts the broker and waits until it listens. The first start picks the
    // ports; later ones use the same ports. Returns false with error().
    bool start();
    // Ends the broker with SIGKILL, as a crash would: no client is told.
    void kill();
    bool running() const;
    QString error() const { return error_text; }

    quint16 port() const { return ports[0]; }
    quint16 password_port() const { return ports[1]; }
    quint16 tls_port() const { return ports[2]; }
    static QString user();
    static QString password();

    void set_server_certificate(ServerCertificate certificate) { served_certificate = certificate; }
    // The test CA's certificate: point SSL_CERT_FILE at it to make the
    // platform's default trust store trust the broker.
    static QString ca_file();
    // The CA of UntrustedLocalhost, which no store trusts unless a test puts it there.
    static QString untrusted_ca_file();

    QString log_path() const;
    QString log() const;
    // Waits until the log, from character `from` on, matches; returns whether it did.
    bool wait_for_log(const QRegularExpression &pattern, int from = 0, int timeout_ms = 20000) const;
    // Client ids of the connections the broker accepted, from character `from` on, in order.
    QStringList connected_client_ids(int from = 0) const;
    // Client ids that subscribed to `topic_filter`, from character `from` on, in order.
    QStringList subscribers(const QString &topic_filter, int from = 0) const;
    // Waits until `count` subscriptions to `topic_filter` have been made since `from`.
    bool wait_for_subscribers(const QString &topic_filter, int count, int from = 0, int timeout_ms = 20000) const;

    // Publishes one message with mosquitto_pub on the anonymous listener and
    // waits until it has been sent. The payload is sent byte for byte.
    bool publish(const QString &topic, const QByteArray &payload, bool retain = false) const;

private:
    bool _write_config() const;
    bool _launch();

    QTemporaryDir dir;
    std::unique_ptr<QProcess> broker_process;
    quint16 ports[3] = {0, 0, 0};
    ServerCertificate served_certificate = ServerCertificate::Localhost;
    Logging log_mode;
    int launches = 0;
    QString error_text;
};

// A listener on a free loopback port (127.0.0.1) that closes every connection
// as soon as it has accepted it, before any answer: a broker that hangs up.
// It accepts while the test's event loop runs.
class ClosingListener
{
public:
    ClosingListener();
    quint16 port() const { return server.serverPort(); }
    int accepted() const { return accepted_count; }

private:
    QTcpServer server;
    int accepted_count = 0;
};

// Another service on a loopback port (127.0.0.1): on a thread of its own, it
// greets every connection with a line of text at once, before the client has
// sent anything, and keeps it open. A TLS client then usually finds the
// greeting already there when its handshake first reads, inside its connect
// call. Lets the port go when destroyed.
class GreetingListener
{
public:
    explicit GreetingListener(quint16 port);
    ~GreetingListener();
    GreetingListener(const GreetingListener &) = delete;
    GreetingListener &operator=(const GreetingListener &) = delete;

    bool listening() const { return listens; }
    int accepted() const { return accepted_count; }

private:
    std::atomic<bool> stop{false};
    std::atomic<int> accepted_count{0};
    bool listens = false;
    std::thread thread;
};
