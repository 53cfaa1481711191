// sporvisaren-sim: stands in for Windigipet on a simulated layout. It writes
// the layout's project folder (vehicle data files and locomotive pictures),
// a settings file for the program, and publishes the layout's train
// movements to an MQTT broker.

#include "demo_project.h"
#include "diagnostics.h"
#include "layout.h"
#include "locomotive_drawing.h"
#include "publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// These values are promised under "Exit status" in usage_text, so change them together.
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char usage_text[] = R"(Usage: sporvisaren-sim COMMAND [ARGUMENTS]

Stands in for Windigipet on a simulated layout of seven stations.

Commands:
  generate PROJECT_DIR   Writes a Windigipet project folder: Vehicles/ with
                         two vehicle data files, Lokbilder/ with the pictures.
  settings SETTINGS_FILE --project PROJECT_DIR [--host HOST] [--port PORT]
                         Writes (or updates) a Sporvisaren settings file for
                         the layout: its stations, the project folder and the
                         broker (default 127.0.0.1, port 1883).
  run [OPTIONS]          Publishes the layout's train movements, one message
                         per movement, to WDP/Custom/Sporvisaren/<station>/<track>.
  icon FILE              Draws Sporvisaren's icon as a PNG.

Options of run:
  --host HOST            Broker host name or address (default localhost).
  --port PORT            Broker port (default 1883).
  --username NAME        User name; without it no credentials are sent.
  --password TEXT        Password, sent with the user name.
  --tls                  Connect with TLS; the broker's certificate must be
                         trusted by the platform's default trust store (or
                         --cafile) and name the host.
  --cafile FILE          With --tls: trust the CA certificates in FILE.
  --rate N               Messages per second (default 2).
  --count N              Stop after N messages (default: run until stopped).
  --prefill N            Publish the first N messages at once, then go on at
                         the rate.
  --burst                Publish as fast as the broker takes the messages.
  --retained             Publish retained messages: a program that connects
                         later gets the latest train from every track.
  --qos N                Quality of service, 0, 1 or 2 (default 1).
  --quiet                Do not print each message.

Exit status: 0 when done (or stopped by Ctrl-C or SIGTERM), 1 when the broker
cannot be reached or refuses, or a file cannot be written, 2 for bad arguments.
)";

// The type a signal handler may write to; volatile makes the loops in run_command() read it afresh
// on each check.
volatile std::sig_atomic_t stop_requested = 0;

// Only sets the flag, since little else is allowed in a signal handler. run_command() then leaves
// its loop, waits for the messages on their way and returns 0.
extern "C" void request_stop(int)
{
    stop_requested = 1;
}

// Returns the exit status, so a command can report and leave in one statement.
int usage_error(const QString &message)
{
    print_error_diagnostic(QStringLiteral("sporvisaren-sim: ") + message);
    print_error_diagnostic(QStringLiteral("Try 'sporvisaren-sim help'."));
    return exit_usage;
}

int failure(const QString &message)
{
    print_error_diagnostic(QStringLiteral("sporvisaren-sim: ") + message);
    return exit_failure;
}

// Parses the arguments after the command; returns an error text, or nothing.
std::optional<QString> parse(QCommandLineParser &parser, const QStringList &arguments, int positional)
{
    QStringList with_program = arguments;
    // QCommandLineParser skips the first entry as the program name, so only the command has to go:
    // "sporvisaren-sim run --qos 2" becomes "sporvisaren-sim --qos 2". The list must have at least
    // two entries, which holds because main() calls a command only after matching its name.
    with_program.removeAt(1); // the command
    // parse() hands errors back, where process() would end the program itself with its own exit
    // status.
    if (!parser.parse(with_program))
        return parser.errorText();
    if (parser.positionalArguments().size() != positional)
        return positional == 0 ? QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().value(0))
                               : QStringLiteral("expected %1 argument(s)").arg(positional);
    return std::nullopt;
}

// A whole number option within [low, high].
bool whole_number_option(const QCommandLineParser &parser, const QString &name, long long low, long long high,
                         long long *value, QString *error)
{
    // An option that was not given leaves *value alone, so the caller's initial value is the
    // default. isSet() is false for a default registered with the parser, too.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const long long parsed = parser.value(name).trimmed().toLongLong(&ok);
    // Text such as "2.5", an empty value or a number too large for long long clears ok. For
    // --port, 70000 parses but fails the range 1 to 65535.
    if (!ok || parsed < low || parsed > high) {
        *error = QStringLiteral("--%1 must be a whole number from %2 to %3, not '%4'")
                     .arg(name)
                     .arg(low)
                     .arg(high)
                     .arg(parser.value(name));
        return false;
    }
    *value = parsed;
    return true;
}

// Draws pictures, so it relies on main() having created a QGuiApplication.
int generate_command(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (const auto error = parse(parser, arguments, 1))
        return usage_error(*error);
    const QString folder = parser.positionalArguments().at(0);
    QString error;
    if (!generate_project(folder, &error))
        return failure(error);
    print_diagnostic(QStringLiteral("sporvisaren-sim: wrote the project folder %1 with %2 locomotives")
                         .arg(folder)
                         .arg(layout_locomotives().size()));
    return 0;
}

int settings_command(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("project"), QString(), QStringLiteral("dir")},
                       {QStringLiteral("host"), QString(), QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("port"), QString(), QStringLiteral("port"), QStringLiteral("1883")}});
    if (const auto error = parse(parser, arguments, 1))
        return usage_error(*error);
    // The parser knows no required options, so this one is checked by hand.
    if (!parser.isSet(QStringLiteral("project")))
        return usage_error(QStringLiteral("settings needs --project PROJECT_DIR"));
    // Stays at 1883 unless --port is given; the parser's own default text is not read for the
    // port.
    long long port = 1883;
    QString error;
    if (!whole_number_option(parser, QStringLiteral("port"), 1, 65535, &port, &error))
        return usage_error(error);
    const QString file = parser.positionalArguments().at(0);
    if (!write_layout_settings(file, parser.value(QStringLiteral("project")), parser.value(QStringLiteral("host")),
                               static_cast<int>(port), &error))
        return failure(error);
    print_diagnostic(QStringLiteral("sporvisaren-sim: wrote the settings file %1").arg(file));
    return 0;
}

int icon_command(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (const auto error = parse(parser, arguments, 1))
        return usage_error(*error);
    const QString file = parser.positionalArguments().at(0);
    // The format is fixed, so the result is a PNG whatever the file's extension.
    if (!draw_program_icon(256).save(file, "PNG"))
        return failure(QStringLiteral("cannot write %1").arg(file));
    return 0;
}

// Checks the options before it connects, so bad arguments end with status 2 and no network
// traffic. Then it publishes one movement per round until --count is reached or a signal arrives,
// and both ways out lead through finish().
int run_command(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("host"), QString(), QStringLiteral("host"), QStringLiteral("localhost")},
        {QStringLiteral("port"), QString(), QStringLiteral("port")},
        {QStringLiteral("username"), QString(), QStringLiteral("name")},
        {QStringLiteral("password"), QString(), QStringLiteral("text")},
        {QStringLiteral("tls"), QString()},
        {QStringLiteral("cafile"), QString(), QStringLiteral("file")},
        {QStringLiteral("rate"), QString(), QStringLiteral("n")},
        {QStringLiteral("count"), QString(), QStringLiteral("n")},
        {QStringLiteral("prefill"), QString(), QStringLiteral("n")},
        {QStringLiteral("burst"), QString()},
        {QStringLiteral("retained"), QString()},
        {QStringLiteral("qos"), QString(), QStringLiteral("n")},
        {QStringLiteral("quiet"), QString()},
    });
    if (const auto error = parse(parser, arguments, 0))
        return usage_error(*error);

    BrokerOptions broker;
    broker.host = parser.value(QStringLiteral("host"));
    broker.username = parser.value(QStringLiteral("username"));
    broker.password = parser.value(QStringLiteral("password"));
    broker.use_tls = parser.isSet(QStringLiteral("tls"));
    broker.ca_file = parser.value(QStringLiteral("cafile"));
    // A count of 0 means no limit. The user cannot ask for it, as --count starts at 1.
    long long port = 1883, count = 0, prefill = 0, qos = 1;
    QString error;
    // Stops at the first bad option, so error holds the message for that one.
    if (!whole_number_option(parser, QStringLiteral("port"), 1, 65535, &port, &error) ||
        !whole_number_option(parser, QStringLiteral("count"), 1, 1000000000, &count, &error) ||
        !whole_number_option(parser, QStringLiteral("prefill"), 0, 1000000000, &prefill, &error) ||
        !whole_number_option(parser, QStringLiteral("qos"), 0, 2, &qos, &error))
        return usage_error(error);
    broker.port = static_cast<int>(port);
    broker.qos = static_cast<int>(qos);
    if (broker.host.trimmed().isEmpty())
        return usage_error(QStringLiteral("--host must not be empty"));
    // Publisher::connect() reads the CA file only with TLS on, so without --tls the option would
    // be silently ignored.
    if (!broker.ca_file.isEmpty() && !broker.use_tls)
        return usage_error(QStringLiteral("--cafile needs --tls"));
    // Credentials are sent only when there is a user name, so a password alone would never reach
    // the broker.
    if (parser.isSet(QStringLiteral("password")) && broker.username.isEmpty())
        return usage_error(QStringLiteral("--password needs --username"));
    const bool burst = parser.isSet(QStringLiteral("burst"));
    double rate = 2;
    if (parser.isSet(QStringLiteral("rate"))) {
        if (burst)
            return usage_error(QStringLiteral("--burst and --rate exclude each other"));
        bool ok = false;
        rate = parser.value(QStringLiteral("rate")).trimmed().toDouble(&ok);
        // Written as !(rate > 0) so that "nan", for which every comparison is false, is rejected
        // as well. The upper limit also catches "inf".
        if (!ok || !(rate > 0) || rate > 100000)
            return usage_error(QStringLiteral("--rate must be a number of messages per second above 0, not '%1'")
                                   .arg(parser.value(QStringLiteral("rate"))));
    }
    const bool retained = parser.isSet(QStringLiteral("retained"));
    const bool quiet = parser.isSet(QStringLiteral("quiet"));

    // From here on Ctrl-C and SIGTERM no longer kill the process; they take effect where the loops
    // below check the flag.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);

    Publisher publisher;
    if (!publisher.connect(broker, 10000, &error))
        return failure(error);
    print_diagnostic(QStringLiteral("sporvisaren-sim: connected to %1:%2").arg(broker.host).arg(broker.port));

    // Messages on their way at once in a burst, before waiting for the broker.
    constexpr int burst_window = 200;
    Timetable timetable(locomotive_numbers());
    QElapsedTimer clock;
    clock.start();
    // The clock time at which pacing begins: 0 without --prefill, otherwise set when the last
    // prefilled message has been published.
    qint64 paced_since = 0;
    long long sent = 0;
    while (!stop_requested && (count == 0 || sent < count)) {
        const Movement movement = timetable.next();
        if (!publisher.publish(movement.topic(), movement.payload(), retained, &error))
            return failure(error);
        // Counted before the branches below, so there `sent` includes the message just published.
        ++sent;
        if (!quiet)
            print_diagnostic(movement.topic() + QLatin1Char(' ') + QString::fromUtf8(movement.payload()));

        // With --prefill 3, messages 1 and 2 go this way, while the third falls through and starts
        // the pacing.
        if (burst || sent < prefill) {
            // Below 200 undelivered messages this does one network round and returns. The 200th
            // makes it wait until a delivery brings the number down to 199, or until 10 seconds
            // have passed.
            if (!publisher.serve(10000, &error, burst_window))
                return failure(error);
            continue;
        }
        if (sent == prefill)
            paced_since = clock.elapsed();
        // The earliest time for the next message, reckoned from the start of pacing and not from
        // the previous message, so small delays do not add up. At rate 2 without --prefill, the
        // waits after messages 1, 2 and 3 end at 500, 1000 and 1500 ms. After the last prefilled
        // message the difference is 0, so the next one follows at once.
        const qint64 due = paced_since + static_cast<qint64>(static_cast<double>(sent - prefill) * 1000.0 / rate);
        // Serves the network at least once per message, even when behind schedule. Slices of at
        // most 100 ms let a stop request be noticed soon, and after the last message of --count
        // there is no more waiting.
        do {
            const qint64 left = due - clock.elapsed();
            if (!publisher.serve(static_cast<int>(qBound<qint64>(0, left, 100)), &error))
                return failure(error);
        } while (!stop_requested && clock.elapsed() < due && (count == 0 || sent < count));
    }
    // Also reached after a stop request, so messages already queued still get up to 10 seconds to
    // be delivered.
    if (!publisher.finish(10000, &error))
        return failure(error);
    print_diagnostic(QStringLiteral("sporvisaren-sim: published %1 messages").arg(sent));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Taken from argv because the command decides which application class to create, and Qt's
    // argument list needs that object first.
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool draws = command == "generate" || command == "icon";
    // Drawing needs fonts, not a display.
    if (draws && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Held by the base class so that one variable fits both kinds; it lives until main() returns,
    // after the command has finished.
    std::unique_ptr<QCoreApplication> app;
    if (draws)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Entry 0 is the program and entry 1 the command, the layout parse() expects.
    const QStringList arguments = QCoreApplication::arguments();

    if (command == "generate")
        return generate_command(arguments);
    if (command == "settings")
        return settings_command(arguments);
    if (command == "icon")
        return icon_command(arguments);
    if (command == "run") {
        // Declared outside run_command(), so it outlives the Publisher in there, whose client must
        // be destroyed before the library is cleaned up.
        const MosquittoLibrary library;
        return run_command(arguments);
    }
    if (command == "help" || command == "--help" || command == "-h") {
        print_diagnostic(QString::fromUtf8(usage_text).trimmed());
        return 0;
    }
    // An empty first argument counts as no command. Both cases end with status 2, whereas asking
    // for help gives 0.
    return usage_error(command.isEmpty() ? QStringLiteral("no command given")
                                         : QStringLiteral("unknown command '%1'").arg(QString::fromLocal8Bit(command)));
}
