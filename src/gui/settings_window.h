#pragma once

#include "config_document.h"

#include <QDialog>
#include <QString>
#include <QVector>

#include <functional>
#include <map>
#include <memory>

class MqttClient;
class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;

// ---- Locomotive picture index

// Reads the vehicle data files Vehicles/WDVehicles_Stat_*.DAT of a Windigipet
// project folder, in the order the folder lists them, and returns the
// locomotive picture index: a JSON object from locomotive number (4th field)
// to picture path (from the 20th field), in the order the numbers were first
// met, each with the path of its last occurrence. Never fails: a missing
// folder gives an empty index, and a file that cannot be read, or is too
// large to be read (see VehicleFileBudget), is reported on standard error and
// passed over.
ConfigDocument build_lokomotiv_billeder_map(const QString &wdp_folder);

// ---- Settings page

// The settings page under the "Indstillinger" tab: the station list, the
// Windigipet project folder with the picture index, and the broker settings.
// A QDialog shown inside its tab; "Luk" and Escape hide it.
class SettingsWidget : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsWidget(ConfigDocument &config);
    // Releases the clients of connection tests still waiting for the broker.
    ~SettingsWidget() override;

    // The stations on the form, top to bottom, without rows whose short name
    // is empty; a short name met before is warned about and left out.
    StationList stations_from_table();
    // Replaces the table's rows with one row per station.
    void load_stations_to_table(const StationList &stations);
    // Fills the form from the settings document and rebuilds the picture
    // index in the document when a project folder is stored.
    void load_config();

signals:
    // The document's lokomotiv_billeder has been replaced.
    void picture_index_replaced();

public slots:
    void add_station_row();
    // Removes every wholly selected row.
    void del_station_row();
    void select_wdp_folder();
    // Rebuilds the picture index from the folder field, shows its size and saves.
    void refresh_lokomotiv_billeder();
    // Stores the form in the settings document, the password in the
    // credential store (waiting for it; before the store has given the form
    // the password, the stored entry is left alone), and writes the settings file.
    void save_config();
    // Tries the broker settings on the form, saved or not, with a client of
    // its own, and reports the broker's answer in a box.
    void test_mqtt_connection();

private:
    // One connection test, from "Test forbindelse" until its result box has
    // been closed (or its client has ended without an answer).
    struct ConnectionTest
    {
        std::unique_ptr<MqttClient> client;
        bool reported = false; // its result box is shown or has been
    };

    // The acknowledgement handler of a test client, on its network thread.
    void on_connect(int test, MqttClient &client, int rc);
    // On the GUI thread: shows the test's one result box, then ends the test.
    void _report_connection_test(int test, const std::function<void()> &show_box);
    void _show_connection_test_error(const QString &text);
    // The test client's network thread has ended by itself.
    void _connection_test_loop_ended(int test);
    // Disconnects and releases the test client.
    void _end_connection_test(int test);

    ConfigDocument &config;
    QTableWidget *station_table = nullptr;
    QLineEdit *wdp_edit = nullptr;
    QLineEdit *mqtt_host = nullptr;
    QSpinBox *mqtt_port = nullptr;
    QLineEdit *mqtt_user = nullptr;
    QLineEdit *mqtt_pass = nullptr;
    // The field is read-only, without the password, until the store answers
    // the latest request (the count tells a stale answer from it).
    bool password_pending = false;
    int password_requests = 0;
    QCheckBox *mqtt_tls = nullptr;
    std::map<int, ConnectionTest> connection_tests;
};
