/*
 * Builds the main window around one loaded configuration and runs the event loop. The application
 * paths come first, then QApplication, then the window, whose constructor hands the configuration
 * to its three tab pages. Updated rows travel from the debug page to the front page by signal. The
 * front page's layout is restored at construction and saved when the window closes.
 */
#include "main.h"

#include "debug_window.h"
#include "diagnostics.h"
#include "forside_widget.h"
#include "settings_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTabWidget>

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    setWindowTitle(QStringLiteral("Sporvisaren"));
    resize(1400, 900);
    config = load_config();

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    setCentralWidget(tabs);

    // Made before the front page, whose constructor takes it, though its tab is added last; addTab
    // then gives it a parent that deletes it.
    debug_widget = new DebugWidget(config);
    debug_widget->setObjectName(QStringLiteral("debug"));

    forside_widget = new ForsideWidget(config, debug_widget);
    forside_widget->setObjectName(QStringLiteral("forside"));
    tabs->addTab(forside_widget, QStringLiteral("Forside"));
    forside_widget->restore_layout();

    settings_widget = new SettingsWidget(config);
    settings_widget->setObjectName(QStringLiteral("indstillinger"));
    tabs->addTab(settings_widget, QStringLiteral("Indstillinger"));

    tabs->addTab(debug_widget, QStringLiteral("Debug"));

    connect(debug_widget, &DebugWidget::rowDataUpdated, forside_widget, &ForsideWidget::update_from_debug);

    start_mqtt();
}

ConfigDocument MainWindow::load_config() { return load_config_document(); }

void MainWindow::start_mqtt() {}

void MainWindow::closeEvent(QCloseEvent *event)
{
    forside_widget->save_layout();
    event->accept();
}

int run_sporvisaren(int argc, char **argv)
{
    QString error;
    // Runs before QApplication exists, so a failure is printed and ends with exit code 1.
    if (!init_app_paths(&error)) {
        print_error_diagnostic(error);
        return 1;
    }
    QApplication app(argc, argv);
    qRegisterMetaType<RowMap>();
    MainWindow window;
    window.show();
    return app.exec();
}
