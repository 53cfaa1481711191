#pragma once

#include "config_document.h"
#include "row_map.h"
#include "train_message.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class ConnectionReport;
class MqttClient;
class RowHandoff;
struct MqttMessage;
struct MqttResult;
class QCloseEvent;
class QTabWidget;
class DebugWidget;
class ForsideWidget;
class SettingsWidget;

// The program's one top-level window: the settings document, the three tab
// pages and the main broker connection.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    ConfigDocument load_config();

    // The main broker connection: started once, at the end of construction;
    // it connects once the broker password has come from the credential
    // store, and reconnects on its own, in the background.
    void start_mqtt();
    // Handlers of the connection, on its network thread.
    void on_connect(MqttClient &mqtt, int flags, int rc);
    void on_message(MqttClient &mqtt, const MqttMessage &msg);

    // Raises the window, restores it if minimised and activates it: asked
    // for by a later start of the program.
    void bring_forward();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Once the password is there (or none is needed).
    void _connect_mqtt(const QString &host, long long port);
    void _connect_done(const MqttResult &result);
    void _give_up_mqtt();
    void _restart_mqtt_loop();

    ConfigDocument config;
    QTabWidget *tabs = nullptr;
    DebugWidget *debug_widget = nullptr;
    ForsideWidget *forside_widget = nullptr;
    SettingsWidget *settings_widget = nullptr;
    // Used on the network thread only.
    DroppedPayloads dropped_payloads;
    // Filled by the network thread, drained into the Debug page on the GUI
    // thread; declared before the client, so it outlives the network thread.
    std::shared_ptr<RowHandoff> row_handoff;
    // The main connection's failures, as the log tells them.
    std::shared_ptr<ConnectionReport> connection_report;
    // Declared last, so that it is destroyed first: its network thread has
    // ended before any page goes.
    std::unique_ptr<MqttClient> client;
};

// The entry point: sets up the per-user folder, starts the toolkit with the
// process arguments, shows the main window and runs the event loop. While
// another program runs on the same folder, it asks that one to bring its
// window forward instead, and returns 0.
int run_sporvisaren(int argc, char **argv);
