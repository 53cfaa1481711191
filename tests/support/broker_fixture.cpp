/*
 * Runs a private mosquitto broker for tests, with three loopback listeners (anonymous, password,
 * TLS), and reads what happened back out of the broker's log. The first fixture in a process makes
 * shared certificates and a password file in a temporary folder. A launch writes a fresh
 * configuration, starts the process and polls the log for the ready line. Tests then take a log
 * position, act, and wait for text after that position. Two small TCP listeners stand in for
 * servers that are not brokers: one drops its connections, the other greets them with a line of
 * SMTP.
 */
#include "broker_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <future>

namespace {

// Returns true only for a normal exit with code 0. A program that cannot start, runs past 60
// seconds, crashes or exits with another code fills *error with its command line and its merged
// output. On success *error is left alone, so a caller may use an empty error as the sign that all
// went well.
bool run_tool(const QString &program, const QStringList &arguments, QString *error, const QString &folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// Replaces the whole file. Empty bytes count as success, since 0 bytes written equals a size of 0;
// the empty index.txt of a certificate database is made that way.
bool write_file(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Certificates and the password file, made once per test process: two CAs
// (the test CA that tests trust, and one that nobody trusts) and five
// server certificates, two of them with a fixed validity outside today.
class Credentials
{
public:
    // The static local runs the constructor once, at the first call, even if several threads
    // arrive together. A failed setup ends the process here, so callers never see half-made
    // credentials.
    static const Credentials &get()
    {
        static const Credentials credentials;
        if (!credentials.error.isEmpty())
            qFatal("broker credentials: %s", qPrintable(credentials.error));
        return credentials;
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Empty means that all steps worked. The constructor cannot return a result, so this text
    // carries the failure to get().
    QString error;

private:
    Credentials()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        // The [dn] section is empty because each subject comes from -subj on the command line.
        // Only the CA commands ask for ca_ext; server extensions are written separately.
        const QByteArray config = "[req]\n"
                                  "distinguished_name = dn\n"
                                  "[dn]\n"
                                  "[ca_ext]\n"
                                  "basicConstraints = critical, CA:TRUE\n"
                                  "keyUsage = critical, keyCertSign, cRLSign\n"
                                  "subjectKeyIdentifier = hash\n";
        if (!write_file(path(QStringLiteral("openssl.cnf")), config, &error))
            return;
        // The order matters: signing a server certificate reads the .pem and .key of its CA. The
        // chain stops at the first failure, with its text in error. Apart from the plain localhost
        // one, each server certificate differs from a good one in a single respect: the host name,
        // the issuing CA or the dates. A refused connection therefore points to one cause.
        if (!_make_ca(QStringLiteral("ca"), QStringLiteral("Sporvisaren test CA")) ||
            !_make_ca(QStringLiteral("untrusted-ca"), QStringLiteral("Untrusted test CA")) ||
            !_make_server(QStringLiteral("localhost"), QStringLiteral("ca"), QStringLiteral("localhost"),
                          "DNS:localhost, IP:127.0.0.1, IP:::1") ||
            !_make_server(QStringLiteral("otherhost"), QStringLiteral("ca"), QStringLiteral("other-host.invalid"),
                          "DNS:other-host.invalid") ||
            !_make_server(QStringLiteral("untrusted"), QStringLiteral("untrusted-ca"), QStringLiteral("localhost"),
                          "DNS:localhost, IP:127.0.0.1, IP:::1") ||
            !_make_server(QStringLiteral("expired"), QStringLiteral("ca"), QStringLiteral("localhost"),
                          "DNS:localhost, IP:127.0.0.1, IP:::1", {"20200101000000Z", "20200201000000Z"}) ||
            !_make_server(QStringLiteral("notyetvalid"), QStringLiteral("ca"), QStringLiteral("localhost"),
                          "DNS:localhost, IP:127.0.0.1, IP:::1", {"20990101000000Z", "21000101000000Z"}))
            return;
        // The result needs no check: this is the last step, and a failure fills error, which get()
        // looks at. user() and password() must stay independent of Credentials, because calling
        // get() from here would re-enter the static's initialisation.
        run_tool(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-b"), QStringLiteral("-c"), path(QStringLiteral("passwd")), BrokerFixture::user(),
                  BrokerFixture::password()},
                 &error);
    }

    QStringList _new_key_arguments(const QString &name) const
    {
        // -nodes leaves the key unencrypted, so the broker and the signing commands can read it
        // without a passphrase prompt that nobody would answer.
        return {QStringLiteral("-newkey"),          QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"),         QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"),           QStringLiteral("-keyout"),
                path(name + QStringLiteral(".key"))};
    }

    bool _make_ca(const QString &name, const QString &common_name)
    {
        return run_tool(QStringLiteral("openssl"),
                        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                                    QStringLiteral("-config"), path(QStringLiteral("openssl.cnf")),
                                    QStringLiteral("-extensions"), QStringLiteral("ca_ext"), QStringLiteral("-days"),
                                    QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + common_name,
                                    QStringLiteral("-out"), path(name + QStringLiteral(".pem"))} +
                            _new_key_arguments(name),
                        &error);
    }

    // A new key and its certificate request, <name>.key and <name>.csr.
    bool _make_request(const QString &name, const QString &common_name)
    {
        return run_tool(QStringLiteral("openssl"),
                        QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"),
                                    path(QStringLiteral("openssl.cnf")), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=") + common_name, QStringLiteral("-out"),
                                    path(name + QStringLiteral(".csr"))} +
                            _new_key_arguments(name),
                        &error);
    }

    // Valid from `dates.first` to `dates.second` (ASN.1 times), or for 30
    // days from now when they are empty.
    bool _make_server(const QString &name, const QString &ca, const QString &common_name, const QByteArray &names,
                      const QPair<QByteArray, QByteArray> &dates = {})
    {
        // Gives each certificate a serial number of its own. In the constructor's order the
        // undated ones get 1, 2 and 3, and the dated ones are handed 4 and 5.
        static int serial = 1;
        const QString extensions = path(name + QStringLiteral(".ext"));
        const QByteArray server_ext = "[server_ext]\n"
                                      "basicConstraints = CA:FALSE\n"
                                      "keyUsage = critical, digitalSignature\n"
                                      "extendedKeyUsage = serverAuth\n"
                                      "subjectAltName = " +
                                      names + "\n";
        // A certificate with fixed dates takes its extensions from the configuration of its own
        // small CA database, so no .ext file is written for it.
        if (!dates.first.isEmpty())
            return _make_dated_server(name, ca, common_name, server_ext, dates, serial++);
        if (!write_file(extensions, server_ext, &error))
            return false;
        return _make_request(name, common_name) &&
               run_tool(QStringLiteral("openssl"),
                        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                         path(name + QStringLiteral(".csr")), QStringLiteral("-CA"), path(ca + QStringLiteral(".pem")),
                         QStringLiteral("-CAkey"), path(ca + QStringLiteral(".key")), QStringLiteral("-set_serial"),
                         QString::number(serial++), QStringLiteral("-days"), QStringLiteral("30"),
                         QStringLiteral("-extfile"), extensions, QStringLiteral("-extensions"),
                         QStringLiteral("server_ext"), QStringLiteral("-out"), path(name + QStringLiteral(".pem"))},
                        &error);
    }

    // `openssl x509` sets no start date; `openssl ca` does, with a database of its own.
    bool _make_dated_server(const QString &name, const QString &ca, const QString &common_name,
                            const QByteArray &server_ext, const QPair<QByteArray, QByteArray> &dates, int serial)
    {
        // Each dated certificate has its own folder, so its database starts empty. The serial file
        // holds hexadecimal: 4 is moved to 104 and written as 68, 5 becomes 69, well clear of the
        // numbers given to the undated certificates.
        const QString folder = path(name + QStringLiteral("-ca"));
        if (!QDir().mkpath(folder) || !write_file(folder + QStringLiteral("/index.txt"), QByteArray(), &error) ||
            !write_file(folder + QStringLiteral("/serial"), QByteArray::number(serial + 100, 16) + "\n", &error))
            return false;
        // The policy asks only for a common name, which is all that the requests carry. server_ext
        // begins with its own section header, so it has to come last; settings placed after it
        // would fall into that section.
        const QByteArray config = "[ca]\n"
                                  "default_ca = test_ca\n"
                                  "[test_ca]\n"
                                  "database = " +
                                  folder.toUtf8() +
                                  "/index.txt\n"
                                  "new_certs_dir = " +
                                  folder.toUtf8() +
                                  "\n"
                                  "serial = " +
                                  folder.toUtf8() +
                                  "/serial\n"
                                  "default_md = sha256\n"
                                  "policy = any\n"
                                  "unique_subject = no\n"
                                  "[any]\n"
                                  "commonName = supplied\n" +
                                  server_ext;
        const QString config_file = folder + QStringLiteral("/ca.cnf");
        if (!write_file(config_file, config, &error))
            return false;
        // -batch answers the signing questions, which would otherwise wait for input. The dates go
        // in as full UTC times, such as 20200101000000Z for the start of 2020.
        return _make_request(name, common_name) &&
               run_tool(QStringLiteral("openssl"),
                        {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                         QStringLiteral("-config"), config_file, QStringLiteral("-cert"),
                         path(ca + QStringLiteral(".pem")), QStringLiteral("-keyfile"),
                         path(ca + QStringLiteral(".key")), QStringLiteral("-in"), path(name + QStringLiteral(".csr")),
                         QStringLiteral("-startdate"), QString::fromLatin1(dates.first), QStringLiteral("-enddate"),
                         QString::fromLatin1(dates.second), QStringLiteral("-extensions"), QStringLiteral("server_ext"),
                         QStringLiteral("-out"), path(name + QStringLiteral(".pem"))},
                        &error);
    }

    // Holds all generated files and is removed with the static object when the process exits
    // normally.
    QTemporaryDir dir;
};

} // namespace

// Makes the credentials now, so that a setup failure shows before a broker is started, and the
// slow key generation happens outside the time limits of a launch.
BrokerFixture::BrokerFixture(Logging logging) : log_mode(logging)
{
    Credentials::get();
}

BrokerFixture::~BrokerFixture()
{
    kill();
}

QString BrokerFixture::user()
{
    return QStringLiteral("sporvisaren");
}

// The space is deliberate input for callers to cope with; it needs no quoting here, because the
// tools get their arguments as a list and not through a shell.
QString BrokerFixture::password()
{
    return QStringLiteral("hemmelig kode");
}

QString BrokerFixture::ca_file()
{
    return Credentials::get().path(QStringLiteral("ca.pem"));
}

QString BrokerFixture::untrusted_ca_file()
{
    return Credentials::get().path(QStringLiteral("untrusted-ca.pem"));
}

// Windows' mosquitto empties its log file at every start, so there each
// start writes a file of its own, and the log is all of them in order.
QString BrokerFixture::log_path() const
{
#ifdef _WIN32
    // The name depends on launches, so the counter must be raised before the configuration is
    // written. The first launch writes broker-1.log.
    return dir.filePath(QStringLiteral("broker-%1.log").arg(launches));
#else
    return dir.filePath(QStringLiteral("broker.log"));
#endif
}

// Positions in this text are counted in QString characters, not bytes. They stay usable across
// restarts, because later launches add their text at the end. A log that cannot be opened yet
// reads as empty.
QString BrokerFixture::log() const
{
#ifdef _WIN32
    QByteArray bytes;
    for (int launch = 1; launch <= launches; ++launch) {
        QFile file(dir.filePath(QStringLiteral("broker-%1.log").arg(launch)));
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return QString::fromUtf8(bytes);
#else
    QFile file(log_path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
#endif
}

bool BrokerFixture::_write_config() const
{
    const Credentials &credentials = Credentials::get();
    QString certificate;
    // There is no default: an enumerator without a case would leave the name empty and make the
    // broker look for a file called just ".pem".
    switch (served_certificate) {
    case ServerCertificate::Localhost:
        certificate = QStringLiteral("localhost");
        break;
    case ServerCertificate::OtherHost:
        certificate = QStringLiteral("otherhost");
        break;
    case ServerCertificate::UntrustedLocalhost:
        certificate = QStringLiteral("untrusted");
        break;
    case ServerCertificate::Expired:
        certificate = QStringLiteral("expired");
        break;
    case ServerCertificate::NotYetValid:
        certificate = QStringLiteral("notyetvalid");
        break;
    }
    // The CA file has to be the one that issued the served certificate, so it changes together
    // with it.
    const QString ca = served_certificate == ServerCertificate::UntrustedLocalhost ? QStringLiteral("untrusted-ca")
                                                                                   : QStringLiteral("ca");
    // A flood can come faster than the program reads it (under Wine, or a
    // sanitizer build on a busy machine), and the broker would drop QoS 0
    // messages beyond its queue of 1000; the tests count on every message.
    const QString queue = QStringLiteral("max_queued_messages 0\n");
    // Both modes keep the lines that _launch() and subscribers() search for. Connection messages
    // are there only in full mode, so connected_client_ids() finds nothing in the other.
    const QString logging = log_mode == Logging::Full ? QStringLiteral("log_type all\n"
                                                                       "connection_messages true\n")
                                                      : QStringLiteral("log_type error\n"
                                                                       "log_type warning\n"
                                                                       "log_type information\n"
                                                                       "log_type subscribe\n"
                                                                       "connection_messages false\n");
    const QString start = queue + logging;
    // per_listener_settings comes before the listeners, so that anonymous access and the password
    // file apply to one listener each: ports[0] is open, ports[1] wants a password, ports[2] is
    // TLS. "user root" matters when the tests run as root: mosquitto would otherwise switch to
    // another account, which cannot read the private temporary folder. The arg() calls apply to
    // this literal alone, not to start.
    const QString text = start + QStringLiteral("user root\n"
                                                "per_listener_settings true\n"
                                                "persistence false\n"
                                                "log_dest file %1\n"
                                                "\n"
                                                "listener %2 localhost\n"
                                                "allow_anonymous true\n"
                                                "\n"
                                                "listener %3 localhost\n"
                                                "allow_anonymous false\n"
                                                "password_file %4\n"
                                                "\n"
                                                "listener %5 localhost\n"
                                                "allow_anonymous true\n"
                                                "cafile %6\n"
                                                "certfile %7\n"
                                                "keyfile %8\n")
                                     .arg(log_path())
                                     .arg(ports[0])
                                     .arg(ports[1])
                                     .arg(credentials.path(QStringLiteral("passwd")))
                                     .arg(ports[2])
                                     .arg(credentials.path(ca + QStringLiteral(".pem")),
                                          credentials.path(certificate + QStringLiteral(".pem")),
                                          credentials.path(certificate + QStringLiteral(".key")));
    QString error;
    return write_file(dir.filePath(QStringLiteral("mosquitto.conf")), text.toUtf8(), &error);
}

// Returns true once the ready line of this very launch is in the log. On failure it leaves no
// process behind and puts the reason in error_text.
bool BrokerFixture::_launch()
{
    // Taken before the broker starts, so that the ready line of an earlier launch cannot be
    // mistaken for this one's.
    const int from = log().size();
    ++launches;
    if (!_write_config()) {
        error_text = QStringLiteral("cannot write the broker configuration");
        return false;
    }
    broker_process = std::make_unique<QProcess>();
    broker_process->setProcessChannelMode(QProcess::MergedChannels);
    broker_process->start(QStringLiteral("mosquitto"),
                          {QStringLiteral("-c"), dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!broker_process->waitForStarted(10000)) {
        error_text = QStringLiteral("mosquitto does not start: ") + broker_process->errorString();
        broker_process.reset();
        return false;
    }
    const QRegularExpression ready(QStringLiteral("mosquitto version \\S+ running"));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // A broker that gives up, for example because a port is taken, is noticed here at once
        // instead of after the full 20 seconds, which keeps the retries in start() quick. The
        // output has to be read before the process object is reset.
        if (broker_process->state() != QProcess::Running) {
            error_text = QStringLiteral("mosquitto ended: ") + QString::fromLocal8Bit(broker_process->readAll()) +
                         log().mid(from);
            broker_process.reset();
            return false;
        }
        if (ready.match(log(), from).hasMatch())
            return true;
        // qWait runs the event loop, through which QProcess learns that the broker has ended; a
        // plain sleep would leave its state at Running.
        QTest::qWait(10);
    }
    error_text = QStringLiteral("mosquitto did not get ready: ") + log().mid(from);
    kill();
    return false;
}

bool BrokerFixture::start()
{
    // A running broker is left as it is. A changed certificate choice takes effect only after
    // kill() and a new start(), since the configuration is written at launch.
    if (running())
        return true;
    // Ports that worked once are kept, so after kill() the broker comes back at the same addresses
    // and clients can reconnect to it.
    if (ports[0] != 0)
        return _launch();
    // Ports below the ephemeral range, chosen at random; taken ones are tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Steps of 3 from 20000 give bases up to 31997, so the highest port is 31999. Two fixtures
        // get either the same three ports or three entirely different ones, never a partial
        // overlap: base 20003 means 20003, 20004 and 20005.
        const quint16 base = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(4000) * 3);
        for (int i = 0; i < 3; ++i)
            ports[i] = static_cast<quint16>(base + i);
        if (_launch())
            return true;
    }
    // Zero marks the ports as not chosen. Without this the next start() would retry only the last
    // failed three.
    ports[0] = ports[1] = ports[2] = 0;
    return false;
}

// Ends the broker by force, with no orderly goodbye to its clients. The log and the ports survive,
// and a call without a process does nothing.
void BrokerFixture::kill()
{
    if (!broker_process)
        return;
    if (broker_process->state() != QProcess::NotRunning) {
        broker_process->kill();
        broker_process->waitForFinished(10000);
    }
    broker_process.reset();
}

bool BrokerFixture::running() const
{
    return broker_process && broker_process->state() == QProcess::Running;
}

// Looks at least once, even with a timeout of 0, and once more after the deadline, so a line that
// arrives during the last wait still counts. Take from out of log().size() before the action, or
// an older line may match.
bool BrokerFixture::wait_for_log(const QRegularExpression &pattern, int from, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    do {
        if (pattern.match(log(), from).hasMatch())
            return true;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return pattern.match(log(), from).hasMatch();
}

QStringList BrokerFixture::connected_client_ids(int from) const
{
    static const QRegularExpression connected(QStringLiteral("New client connected from \\S+ as (\\S+) \\("));
    QStringList ids;
    auto it = connected.globalMatch(log(), from);
    while (it.hasNext())
        ids << it.next().captured(1);
    return ids;
}

// Reads subscription lines, not the broker's present state: with the filter news/#, "1700000000:
// abc 1 news/#" gives abc. Repeated subscriptions give repeated entries, and unsubscribing removes
// none. The filter is escaped because characters such as + and $ mean something in a pattern; the
// optional \r allows for Windows line ends.
QStringList BrokerFixture::subscribers(const QString &topic_filter, int from) const
{
    // "<time>: <client id> <qos> <topic filter>"
    const QRegularExpression line(QStringLiteral("^\\d+: (\\S+) \\d ") + QRegularExpression::escape(topic_filter) +
                                  QStringLiteral("\r?$"));
    QStringList ids;
    for (const QString &text : log().mid(from).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            ids << match.captured(1);
    }
    return ids;
}

// count is a number of subscription lines, so one client that subscribes again counts twice. The
// log is read again after each wait, before the deadline is looked at.
bool BrokerFixture::wait_for_subscribers(const QString &topic_filter, int count, int from, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    while (subscribers(topic_filter, from).size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Blocks until mosquitto_pub has ended. With QoS 1 it waits for the broker's acknowledgement, so
// true means that the broker has taken the message.
bool BrokerFixture::publish(const QString &topic, const QByteArray &payload, bool retain) const
{
    // Gives each publisher its own client id, since a broker disconnects a client when another
    // arrives with the same id. Being atomic, it also holds when threads publish at the same time.
    static std::atomic<int> counter{0};
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("localhost"),
                          QStringLiteral("-p"), QString::number(port()),
                          QStringLiteral("-i"), QStringLiteral("fixture-pub-%1").arg(++counter),
                          QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-t"), topic};
    // -s takes all of standard input as one message, so newlines and zero bytes in the payload
    // arrive unchanged. An empty payload uses -n; together with retain that clears the topic's
    // retained message.
    arguments << (payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s"));
    if (retain)
        arguments << QStringLiteral("-r");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("mosquitto_pub"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(payload);
    // End of input is what tells mosquitto_pub that the message is complete; without it the
    // program would go on reading until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("mosquitto_pub: %s", process.readAll().constData());
        return false;
    }
    return true;
}

ClosingListener::ClosingListener()
{
    // Runs from the event loop of the listener's thread, so connections are closed only while that
    // loop runs. One signal may stand for several waiting connections, hence the inner loop.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++accepted_count;
            socket->abort();
            // The socket is not deleted directly but once control is back in the event loop, after
            // its own abort() has finished.
            socket->deleteLater();
        }
    });
    // No port is given, so the system picks a free one.
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("the closing listener cannot listen on loopback: %s", qPrintable(server.errorString()));
}

// The server is created and used inside the thread, because Qt's sockets belong to the thread that
// makes them. It uses blocking waits and no event loop, so it answers even while the test's thread
// is blocked.
GreetingListener::GreetingListener(quint16 port)
{
    std::promise<bool> started;
    // The future must be taken before the promise is moved into the thread's function.
    std::future<bool> started_result = started.get_future();
    thread = std::thread([this, port, started = std::move(started)]() mutable {
        // The connections stay open, children of the server, until it ends.
        QTcpServer server;
        started.set_value(server.listen(QHostAddress::LocalHost, port));
        while (!stop) {
            // The short wait bounds how long an idle thread takes to see stop: about 50 ms.
            if (!server.waitForNewConnection(50))
                continue;
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Sent before the client has said anything, so the client receives bytes that are
                // no MQTT reply.
                socket->write("220 localhost ESMTP\r\n");
                // Without an event loop, write() may only fill a buffer; this wait pushes the
                // bytes out.
                socket->waitForBytesWritten(1000);
                ++accepted_count;
            }
        }
    });
    // Blocks until the thread has tried to listen, so the outcome is known and clients may connect
    // as soon as the constructor returns.
    listens = started_result.get();
}

GreetingListener::~GreetingListener()
{
    // Has to come before the join, which would otherwise wait forever. The join in turn keeps the
    // members alive for as long as the thread uses them.
    stop = true;
    thread.join();
}
