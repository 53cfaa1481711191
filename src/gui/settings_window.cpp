#include "settings_window.h"

#include "connection_report.h"
#include "credential_store.h"
#include "fs_path.h"
#include "mqtt_client.h"
#include "text_util.h"
#include "vehicle_data.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// ---- Locomotive picture index

ConfigDocument build_lokomotiv_billeder_map(const QString &wdp_folder)
{
    ConfigDocument index = ConfigDocument::object();
    if (wdp_folder.isEmpty())
        return index;
    const QString vehicles = from_fs_path(to_fs_path(wdp_folder) / "Vehicles");
    if (!QFileInfo(vehicles).isDir())
        return index;
    // No name filter: the folder is listed as it is, in its own order, and
    // the names are matched here.
    QDirIterator entries(vehicles, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    IndexBuilder builder(index);
    VehicleFileBudget budget;
    while (entries.hasNext()) {
        const QString entry = entries.next();
        if (!is_vehicle_data_file_name(entries.fileName()))
            continue;
        read_vehicle_file(entry, wdp_folder, builder, budget);
    }
    return index;
}

// ---- Settings page

namespace {

QLabel *make_heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return label;
}

// Buttons never act on Enter: the page is a dialog only so that "Luk" and
// Escape hide it.
QPushButton *make_button(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(QStringLiteral("background-color: lightgray;"));
    button->setAutoDefault(false);
    return button;
}

// The port turns with the wheel only while it has the focus: a wheel turned to
// scroll the page must not change the port that passes under the pointer.
class PortSpinBox : public QSpinBox
{
public:
    explicit PortSpinBox(QWidget *parent) : QSpinBox(parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if (hasFocus())
            QSpinBox::wheelEvent(event);
        else
            event->ignore();
    }
};

QLineEdit *make_line_edit(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

} // namespace

SettingsWidget::SettingsWidget(ConfigDocument &config) : QDialog(nullptr), config(config)
{
    // The page's column scrolls where the window is lower or narrower than it
    // (a 7-inch display, a large font): every button stays within reach. The
    // widgets made on the page below are moved into the column by its layout.
    auto *page_layout = new QVBoxLayout(this);
    page_layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *column = new QWidget(scroll);
    column->setObjectName(QStringLiteral("settings_column"));
    auto *layout = new QVBoxLayout(column);
    scroll->setWidget(column);
    page_layout->addWidget(scroll);

    layout->addWidget(make_heading(QStringLiteral("1. Vedligehold stationer"), this));
    auto *stations_frame = new QFrame(this);
    auto *stations_layout = new QVBoxLayout(stations_frame);
    station_table = new QTableWidget(0, 2, stations_frame);
    station_table->setObjectName(QStringLiteral("station_table"));
    station_table->setHorizontalHeaderLabels({QStringLiteral("Kort navn"), QStringLiteral("Langt navn")});
    station_table->setMinimumHeight(150);
    stations_layout->addWidget(station_table);
    auto *station_buttons = new QHBoxLayout;
    QPushButton *add_button = make_button(QStringLiteral("Tilføj række"), "add_station_row", stations_frame);
    QPushButton *del_button = make_button(QStringLiteral("Fjern valgt række"), "del_station_row", stations_frame);
    station_buttons->addWidget(add_button);
    station_buttons->addWidget(del_button);
    stations_layout->addLayout(station_buttons);
    layout->addWidget(stations_frame);

    layout->addWidget(make_heading(QStringLiteral("2. Vælg folder med Windigipet projekt"), this));
    auto *folder_frame = new QFrame(this);
    auto *folder_layout = new QVBoxLayout(folder_frame);
    auto *folder_row = new QHBoxLayout;
    folder_row->addWidget(new QLabel(QStringLiteral("WdpProjekt:"), folder_frame));
    wdp_edit = make_line_edit("wdp_edit", folder_frame);
    folder_row->addWidget(wdp_edit);
    QPushButton *folder_button = make_button(QStringLiteral("Vælg mappe"), "select_wdp_folder", folder_frame);
    folder_row->addWidget(folder_button);
    folder_layout->addLayout(folder_row);
    QPushButton *refresh_button =
        make_button(QStringLiteral("Opfrisk Lokomotivbilleder"), "refresh_lokomotiv_billeder", folder_frame);
    folder_layout->addWidget(refresh_button);
    layout->addWidget(folder_frame);

    layout->addWidget(make_heading(QStringLiteral("3. Forbind til MQTT"), this));
    auto *broker_frame = new QFrame(this);
    auto *broker_layout = new QVBoxLayout(broker_frame);
    broker_layout->addWidget(new QLabel(QStringLiteral("Host:"), broker_frame));
    mqtt_host = make_line_edit("mqtt_host", broker_frame);
    broker_layout->addWidget(mqtt_host);
    broker_layout->addWidget(new QLabel(QStringLiteral("Port:"), broker_frame));
    mqtt_port = new PortSpinBox(broker_frame);
    mqtt_port->setObjectName(QStringLiteral("mqtt_port"));
    mqtt_port->setMaximum(65535);
    broker_layout->addWidget(mqtt_port);
    broker_layout->addWidget(new QLabel(QStringLiteral("Username:"), broker_frame));
    mqtt_user = make_line_edit("mqtt_user", broker_frame);
    broker_layout->addWidget(mqtt_user);
    broker_layout->addWidget(new QLabel(QStringLiteral("Password:"), broker_frame));
    mqtt_pass = make_line_edit("mqtt_pass", broker_frame);
    mqtt_pass->setEchoMode(QLineEdit::Password);
    broker_layout->addWidget(mqtt_pass);
    mqtt_tls = new QCheckBox(QStringLiteral("Brug TLS (Encryption)"), broker_frame);
    mqtt_tls->setObjectName(QStringLiteral("mqtt_tls"));
    broker_layout->addWidget(mqtt_tls);
    auto *test_row = new QHBoxLayout;
    QPushButton *test_button = make_button(QStringLiteral("Test forbindelse"), "test_mqtt_connection", broker_frame);
    test_row->addWidget(test_button);
    broker_layout->addLayout(test_row);
    layout->addWidget(broker_frame);

    auto *page_buttons = new QHBoxLayout;
    QPushButton *save_button = make_button(QStringLiteral("Gem alle indstillinger"), "save_config", this);
    QPushButton *close_button = make_button(QStringLiteral("Luk"), "close", this);
    page_buttons->addWidget(save_button);
    page_buttons->addWidget(close_button);
    layout->addLayout(page_buttons);

    connect(add_button, &QPushButton::clicked, this, &SettingsWidget::add_station_row);
    connect(del_button, &QPushButton::clicked, this, &SettingsWidget::del_station_row);
    connect(folder_button, &QPushButton::clicked, this, &SettingsWidget::select_wdp_folder);
    connect(refresh_button, &QPushButton::clicked, this, &SettingsWidget::refresh_lokomotiv_billeder);
    connect(test_button, &QPushButton::clicked, this, &SettingsWidget::test_mqtt_connection);
    connect(save_button, &QPushButton::clicked, this, &SettingsWidget::save_config);
    connect(close_button, &QPushButton::clicked, this, &SettingsWidget::close);

    load_config();
}

// Tests still waiting for an acknowledgement end with the page: their
// clients close their connections without a word, as the main connection does.
SettingsWidget::~SettingsWidget() = default;

void SettingsWidget::add_station_row()
{
    station_table->insertRow(station_table->rowCount());
}

void SettingsWidget::del_station_row()
{
    std::vector<int> rows;
    for (const QModelIndex &index : station_table->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // From the bottom up, so each removal leaves the rows still to go in place.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
        station_table->removeRow(row);
}

StationList SettingsWidget::stations_from_table()
{
    StationList stations;
    QSet<QString> seen;
    const auto cell_text = [this](int row, int column) {
        const QTableWidgetItem *item = station_table->item(row, column);
        return item ? item->text() : QString();
    };
    for (int row = 0; row < station_table->rowCount(); ++row) {
        const QString short_name = cell_text(row, 0);
        if (short_name.isEmpty())
            continue;
        if (seen.contains(short_name)) {
            QMessageBox::warning(this, QStringLiteral("Fejl"),
                                 QStringLiteral("Station med kort navn '") + short_name +
                                     QStringLiteral("' findes allerede"));
            continue;
        }
        seen.insert(short_name);
        stations.append(StationEntry{short_name, cell_text(row, 1)});
    }
    return stations;
}

void SettingsWidget::load_stations_to_table(const StationList &stations)
{
    station_table->setRowCount(0);
    for (const StationEntry &station : stations) {
        const int row = station_table->rowCount();
        station_table->insertRow(row);
        station_table->setItem(row, 0, new QTableWidgetItem(station.StationKort));
        station_table->setItem(row, 1, new QTableWidgetItem(station.StationLang));
    }
}

void SettingsWidget::select_wdp_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Vælg WdpProjekt-mappe"));
    if (!folder.isEmpty())
        wdp_edit->setText(folder);
}

void SettingsWidget::load_config()
{
    load_stations_to_table(stations_in_document(config));
    wdp_edit->setText(text_member(config, config_keys::WdpProjekt));

    // The form's own fallbacks: an absent or wrongly typed value gives an
    // empty field (the port its default), and a stored port is kept in range.
    const BrokerSettings mqtt = broker_settings(config);
    mqtt_host->setText(mqtt.host.value_or(config_keys::mqtt.host.form_fallback));
    mqtt_port->setValue(
        static_cast<int>(std::clamp(mqtt.port.value_or(config_keys::mqtt.port.fallback), 0LL, 65535LL)));
    mqtt_user->setText(mqtt.username.value_or(config_keys::mqtt.username.fallback));
    // The field waits, read-only, for the credential store; the page does not.
    const int request = ++password_requests;
    password_pending = true;
    mqtt_pass->clear();
    mqtt_pass->setReadOnly(true);
    request_broker_password(config, this, [this, request](const QString &password) {
        if (request != password_requests)
            return; // a later load_config asked again
        password_pending = false;
        mqtt_pass->setText(password);
        mqtt_pass->setReadOnly(false);
    });
    mqtt_tls->setChecked(mqtt.use_tls.value_or(config_keys::mqtt.use_tls.fallback));

    const QString wdp_folder = text_member(config, config_keys::WdpProjekt);
    if (!wdp_folder.isEmpty()) {
        config[config_keys::lokomotiv_billeder.name] = build_lokomotiv_billeder_map(wdp_folder);
        emit picture_index_replaced();
    }
}

void SettingsWidget::save_config()
{
    const StationList stations = stations_from_table();
    const QString wdp_folder = trim_unicode(wdp_edit->text());
    ConfigDocument mqtt = broker_settings_document(trim_unicode(mqtt_host->text()), mqtt_port->value(),
                                                   trim_unicode(mqtt_user->text()), mqtt_tls->isChecked());

    // Until the store has answered, the field does not hold the password:
    // the stored entry stays as it is. The document is changed only after
    // the store's answer, so nothing that runs while the save waits for it
    // sees half a save.
    CredentialResult stored;
    stored.status = CredentialResult::Ok;
    const ConfigDocument *old_mqtt = find_member(config, config_keys::mqtt.name);
    const QString kept = old_mqtt ? text_member(*old_mqtt, config_keys::mqtt.password) : QString();
    if (password_pending) {
        // An older file's password that the store has not taken yet stays in the file.
        if (!kept.isEmpty())
            mqtt[config_keys::mqtt.password.name] = kept.toStdString();
    } else {
        stored = store_broker_password_entry(mqtt_pass->text());
    }
    if (stored.status == CredentialResult::Unavailable) {
        // An older settings file's password that the store would not take at
        // start-up stays in the file, where it already is, until the store
        // takes it; else this save would leave it nowhere. A password typed
        // here goes to the store or nowhere.
        if (!kept.isEmpty() && kept == mqtt_pass->text())
            mqtt[config_keys::mqtt.password.name] = kept.toStdString();
    }
    config[config_keys::stationer.name] = stations_to_document(stations);
    config[config_keys::WdpProjekt.name] = wdp_folder.toStdString();
    config[config_keys::mqtt.name] = std::move(mqtt);
    if (stored.status == CredentialResult::Unavailable)
        QMessageBox::critical(
            this, QStringLiteral("Fejl"),
            QStringLiteral("Adgangskoden til MQTT kunne ikke gemmes i nøgleringen: %1").arg(stored.error));

    QString error;
    if (!write_config(config, &error)) {
        QMessageBox::critical(this, QStringLiteral("Fejl"), error);
        return;
    }
    QMessageBox::information(this, QStringLiteral("Gem"), QStringLiteral("Indstillinger gemt"));
}

void SettingsWidget::refresh_lokomotiv_billeder()
{
    const QString wdp_folder = trim_unicode(wdp_edit->text());
    config[config_keys::WdpProjekt.name] = wdp_folder.toStdString();
    ConfigDocument index = build_lokomotiv_billeder_map(wdp_folder);
    const auto count = static_cast<qulonglong>(index.size());
    config[config_keys::lokomotiv_billeder.name] = std::move(index);
    emit picture_index_replaced();
    QMessageBox::information(this, QStringLiteral("OK"), QStringLiteral("Opdateret %1 lokomotivbilleder.").arg(count));
    save_config();
}

// ---- Connection test

namespace {

constexpr int test_keepalive_seconds = 10;

} // namespace

void SettingsWidget::test_mqtt_connection()
{
    const QString host = trim_unicode(mqtt_host->text());
    const int port = mqtt_port->value();
    const QString username = trim_unicode(mqtt_user->text());
    const QString password = mqtt_pass->text();
    const bool use_tls = mqtt_tls->isChecked();

    static int tests_started = 0;
    const int test = ++tests_started;
    // An identifier of its own for every test client, never that of the main
    // connection (which the broker assigns), nor that of a test of another
    // instance of the program on the same broker or another computer.
    auto client = std::make_unique<MqttClient>(random_client_id());
    MqttResult result = client->creation();
    if (result && !username.isEmpty())
        result = client->set_credentials(username, password);

    // The handlers hand over to this page by queued calls only; the client
    // lives no longer than the page, so `this` is there when they run.
    client->set_connect_handler([this, test](MqttClient &mqtt, int, int rc) { on_connect(test, mqtt, rc); });
    const auto report_error = [this, test](const MqttResult &failure) {
        const QString text = described_failure(failure);
        QMetaObject::invokeMethod(
            this,
            [this, test, text] { _report_connection_test(test, [this, text] { _show_connection_test_error(text); }); },
            Qt::QueuedConnection);
    };
    // A failed TLS handshake has no result code: only the library's log tells of it.
    client->set_error_handler([report_error](MqttClient &, const MqttResult &error) { report_error(error); });
    // A lost connection is not made again: one test, one connection. Lost
    // before an answer (the broker closed it), it is the test's answer; a TLS
    // error has come through the error handler.
    client->set_disconnect_handler([report_error](MqttClient &mqtt, const MqttResult &reason) {
        if (reason.ok())
            return;
        mqtt.disconnect();
        const MqttResult lost = lost_connection(reason);
        if (!lost.ok())
            report_error(lost);
    });
    client->set_loop_ended_handler([this, test](MqttClient &) {
        QMetaObject::invokeMethod(
            this, [this, test] { _connection_test_loop_ended(test); }, Qt::QueuedConnection);
    });

    if (result && use_tls)
        result = client->enable_tls();
    // Waits for the connection and the sending of the connect request, not
    // for the acknowledgement, which the network thread receives.
    if (result)
        result = client->connect(host, port, test_keepalive_seconds);
    if (result)
        result = client->start_loop();
    if (!result) {
        client.reset();
        _show_connection_test_error(described_failure(result));
        return;
    }
    connection_tests[test].client = std::move(client);
}

void SettingsWidget::on_connect(int test, MqttClient &client, int rc)
{
    // A refused client would try again by itself: each test has one answer.
    if (rc != 0)
        client.disconnect();
    QMetaObject::invokeMethod(
        this,
        [this, test, rc] {
            _report_connection_test(test, [this, rc] {
                if (rc == 0)
                    QMessageBox::information(this, QStringLiteral("MQTT"), QStringLiteral("Forbindelse OK"));
                else
                    QMessageBox::warning(this, QStringLiteral("MQTT"),
                                         QStringLiteral("Forbindelse fejlede, rc=%1").arg(rc));
            });
        },
        Qt::QueuedConnection);
}

void SettingsWidget::_report_connection_test(int test, const std::function<void()> &show_box)
{
    const auto found = connection_tests.find(test);
    if (found == connection_tests.end() || found->second.reported)
        return;
    found->second.reported = true;
    show_box();
    _end_connection_test(test);
}

void SettingsWidget::_show_connection_test_error(const QString &text)
{
    QMessageBox::critical(this, QStringLiteral("MQTT fejl"), text);
}

void SettingsWidget::_connection_test_loop_ended(int test)
{
    // Without an answer the test just ends; with one, its box ends it.
    const auto found = connection_tests.find(test);
    if (found != connection_tests.end() && !found->second.reported)
        _end_connection_test(test);
}

void SettingsWidget::_end_connection_test(int test)
{
    // Other tests may have come and gone while a box was shown: look again.
    const auto found = connection_tests.find(test);
    if (found == connection_tests.end())
        return;
    const std::unique_ptr<MqttClient> client = std::move(found->second.client);
    connection_tests.erase(found);
    client->disconnect();
    client->stop_loop();
}
