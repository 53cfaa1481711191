#pragma once

#include "config_document.h"

#include <QMainWindow>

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

    ConfigDocument load_config();
    void start_mqtt();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ConfigDocument config;
    QTabWidget *tabs = nullptr;
    DebugWidget *debug_widget = nullptr;
    ForsideWidget *forside_widget = nullptr;
    SettingsWidget *settings_widget = nullptr;
};

// The entry point: sets up the per-user folder, starts the toolkit with the
// process arguments, shows the main window and runs the event loop.
int run_sporvisaren(int argc, char **argv);
