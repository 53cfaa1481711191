#include "main.h"

#include "connection_report.h"
#include "debug_window.h"
#include "diagnostics.h"
#include "forside_widget.h"
#include "mqtt_client.h"
#include "row_handoff.h"
#include "settings_window.h"
#include "single_instance.h"
#include "standard_streams.h"
#include "train_message.h"
#include "window_fit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QTabWidget>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

namespace {

const char *const topic_filter = "WDP/Custom/Sporvisaren/#";
constexpr int keepalive_seconds = 30;
// The pause before a network thread that has ended by itself is started again.
constexpr int loop_restart_pause_ms = 1000;
// How long the feed waits for the broker password before it says so (and waits on).
constexpr int password_notice_ms = 3000;

void print_mqtt_error(const QString &text)
{
    print_diagnostic(QStringLiteral("[MQTT fejl] ") + text);
}

// A line of the connection report, if it has one.
void print_report_line(const QString &line)
{
    if (!line.isNull())
        print_diagnostic(line);
}

} // namespace

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    setWindowTitle(QStringLiteral("Sporvisaren"));
    resize(1400, 900);
    config = load_config();
    start_password_migration(config, this);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    setCentralWidget(tabs);

    debug_widget = new DebugWidget(config);
    debug_widget->setObjectName(QStringLiteral("debug"));

    forside_widget = new ForsideWidget(config, debug_widget);
    forside_widget->setObjectName(QStringLiteral("forside"));
    tabs->addTab(forside_widget, QStringLiteral("Forside"));
    forside_widget->restore_layout();
    // The start size or the stored one, cut where its frame would not fit the screen.
    fit_to_screen_when_shown(this);

    settings_widget = new SettingsWidget(config);
    settings_widget->setObjectName(QStringLiteral("indstillinger"));
    tabs->addTab(settings_widget, QStringLiteral("Indstillinger"));

    tabs->addTab(debug_widget, QStringLiteral("Debug"));
    row_handoff = std::make_shared<RowHandoff>(
        debug_widget, [page = debug_widget](const QString &record) { page->process_row(record); });

    connect(debug_widget, &DebugWidget::rowDataUpdated, forside_widget, &ForsideWidget::update_from_debug);
    connect(settings_widget, &SettingsWidget::picture_index_replaced, forside_widget,
            &ForsideWidget::picture_index_replaced);

    start_mqtt();
}

MainWindow::~MainWindow() = default;

ConfigDocument MainWindow::load_config()
{
    return load_config_document();
}

void MainWindow::start_mqtt()
{
    // The broker settings, taken once. The feed's own fallback: a host that
    // is absent (or no text) is this machine.
    const BrokerSettings settings = broker_settings(config);
    const QString host = settings.host.value_or(config_keys::mqtt.host.feed_fallback);
    const QString username = settings.username.value_or(config_keys::mqtt.username.fallback);
    const bool use_tls = settings.use_tls.value_or(config_keys::mqtt.use_tls.fallback);

    client = std::make_unique<MqttClient>();
    if (!client->creation()) {
        print_mqtt_error(client->creation().text);
        return;
    }
    if (use_tls && !client->enable_tls()) {
        print_diagnostic(QStringLiteral("TLS init fejlede"));
        return;
    }
    client->set_connect_handler([this](MqttClient &mqtt, int flags, int rc) { on_connect(mqtt, flags, rc); });
    client->set_message_handler([this](MqttClient &mqtt, const MqttMessage &msg) { on_message(mqtt, msg); });
    // libmosquitto ends its network thread for good after a TLS error (a
    // failed handshake, a TLS broker that died); start it again after a pause.
    client->set_loop_ended_handler([this](MqttClient &) {
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(loop_restart_pause_ms, this, [this] { _restart_mqtt_loop(); }); },
            Qt::QueuedConnection);
    });

    if (settings.port.state == settings.port.WrongType) {
        print_mqtt_error(QStringLiteral("Porten i indstillingerne er ikke et helt tal: %1").arg(settings.stored_port));
        return;
    }
    const long long port = settings.port.value_or(config_keys::mqtt.port.fallback);
    // Failed attempts and lost connections go to the log: the first, then
    // each change of reason.
    connection_report = std::make_shared<ConnectionReport>(host, port);
    client->set_error_handler([report = connection_report](MqttClient &, const MqttResult &error) {
        print_report_line(report->failed(error));
    });
    client->set_disconnect_handler([report = connection_report](MqttClient &, const MqttResult &reason) {
        print_report_line(report->dropped(reason));
    });
    if (username.isEmpty()) {
        _connect_mqtt(host, port);
        return;
    }
    // The window does not wait for the password: a locked keyring may be
    // showing its unlock prompt, or a hung one never answer.
    auto answered = std::make_shared<bool>(false);
    // Precise: a coarse timer may end up to 5 % early.
    QTimer::singleShot(password_notice_ms, Qt::PreciseTimer, this, [answered] {
        if (!*answered)
            print_error_diagnostic(QStringLiteral("Adgangskoden til MQTT kunne ikke hentes fra nøgleringen: intet svar "
                                                  "efter 3 sekunder; programmet venter stadig"));
    });
    request_broker_password(config, this, [this, answered, username, host, port](const QString &password) {
        *answered = true;
        const MqttResult result = client->set_credentials(username, password);
        if (!result) {
            print_mqtt_error(result.text);
            return;
        }
        _connect_mqtt(host, port);
    });
}

void MainWindow::_connect_mqtt(const QString &host, long long port)
{
    // The connect call (with its host-name lookup) runs in the background,
    // and again until the broker can be reached; the network loop starts
    // after it.
    const MqttResult result = client->connect_async(
        host, port, keepalive_seconds, [this](MqttClient &, const MqttResult &done) { _connect_done(done); });
    if (!result) {
        print_mqtt_error(result.text);
        _give_up_mqtt();
    }
}

void MainWindow::on_connect(MqttClient &mqtt, int, int rc)
{
    try {
        if (rc == 0) {
            if (connection_report)
                connection_report->connected();
            print_diagnostic(QStringLiteral("MQTT forbundet"));
            mqtt.subscribe(QString::fromLatin1(topic_filter), 0);
        } else {
            print_diagnostic(QStringLiteral("MQTT forbindelse fejlede, rc= %1").arg(rc));
        }
    } catch (const std::exception &error) {
        print_error_diagnostic(
            QStringLiteral("on_connect: svaret kunne ikke behandles: %1").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        print_error_diagnostic(QStringLiteral("on_connect: svaret kunne ikke behandles: ukendt fejl"));
    }
}

void MainWindow::on_message(MqttClient &, const MqttMessage &msg)
{
    try {
        if (msg.payload.size() > max_payload_bytes) {
            const QString line = dropped_payloads.dropped(msg.payload.size());
            if (!line.isNull())
                print_diagnostic(line);
            return;
        }
        const std::optional<TrainRow> row = decode_payload(msg.payload);
        if (!row)
            return;
        row_handoff->append(handoff_record(*row));
    } catch (const std::exception &error) {
        print_error_diagnostic(
            QStringLiteral("on_message: beskeden kunne ikke behandles: %1").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        print_error_diagnostic(QStringLiteral("on_message: beskeden kunne ikke behandles: ukendt fejl"));
    }
}

// On the connect call's helper thread.
void MainWindow::_connect_done(const MqttResult &result)
{
    // A broker that cannot be reached yet, or whose certificate fails, is
    // tried again on the helper thread; the log tells of the first failure,
    // the error handler of the later reasons.
    if (result)
        return;
    if (result.is_transient()) {
        print_report_line(connection_report->failed(result));
        return;
    }
    print_mqtt_error(result.text);
    QMetaObject::invokeMethod(
        this, [this] { _give_up_mqtt(); }, Qt::QueuedConnection);
}

// No connection for the rest of the run. The network thread is told to end,
// not waited for: winpthreads cannot cancel its reconnect wait, and the
// destructor collects it. There is no connection, so nothing is sent.
void MainWindow::_give_up_mqtt()
{
    client->set_loop_ended_handler(nullptr);
    client->disconnect();
}

void MainWindow::_restart_mqtt_loop()
{
    const MqttResult result = client->restart_loop();
    if (!result)
        print_mqtt_error(result.text);
}

void MainWindow::bring_forward()
{
    // A minimised window comes back as it was before (normal or maximised).
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    forside_widget->save_layout();
    event->accept();
}

int run_sporvisaren(int argc, char **argv)
{
    open_closed_standard_streams();
    route_toolkit_messages();
    QString error;
    if (!init_app_paths(&error)) {
        print_error_diagnostic(error);
        return 1;
    }
    // The lock outlives the log, and the log every line the window prints. A
    // later start opens no log: the folder's files belong to the first.
    SingleInstance instance(APP_DIR);
    std::optional<DiagnosticLog> log;
    use_high_dpi_scaling();
    QApplication app(argc, argv);
    QString start_line;
    const SingleInstance::Start start = instance.claim(&start_line);
    if (start == SingleInstance::Start::Forwarded) {
        print_diagnostic(start_line);
        return 0;
    }
    if (start == SingleInstance::Start::NoAnswer) {
        print_error_diagnostic(start_line);
        return 1;
    }
    log.emplace(log_file_path());
    if (start == SingleInstance::Start::Unguarded)
        print_error_diagnostic(start_line);
    qRegisterMetaType<RowMap>();
    MainWindow window;
    auto *forward_server = new ForwardServer(&window);
    QObject::connect(forward_server, &ForwardServer::forward_requested, &window, &MainWindow::bring_forward);
    window.show();
    // Listening once the window exists: a start before that asks again.
    if (start == SingleInstance::Start::Alone && !forward_server->listen(instance.server_name(), &error))
        print_error_diagnostic(error);
    return app.exec();
}
