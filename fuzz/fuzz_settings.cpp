// One settings file through the program's start-up as the main window makes
// it: the reader, the board in a window of the stored size, the settings page
// filled by its load_config, shown and painted once; then the board's layout
// save, which writes the whole document back. Slow by nature;
// fuzz_settings_reader gives the readers alone many more inputs. Run inside
// scripts/with-keyring: the settings page reads the credential store.

#include "fuzz_support_app.h"

#include "config_document.h"
#include "debug_window.h"
#include "forside_widget.h"
#include "settings_window.h"
#include "windigipet_project.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QTabWidget>

#include <memory>

namespace {

// A picture of `size` with a red centre: clear around it with `clear`, else
// green, without an alpha channel.
QImage picture(QSize size, bool clear)
{
    QImage image(size, clear ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(clear ? QColor(Qt::transparent) : QColor(0, 128, 0));
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, 0), size / 2).translated(size.width() / 4, size.height() / 4), Qt::red);
    painter.end();
    return image;
}

// A small project folder, made once with the simulator's project writer:
// the settings page reads its vehicle data instead of a folder the input
// names, which could be any on the disk.
const WindigipetProject &project()
{
    static const WindigipetProject made = [] {
        WindigipetProject folder(scratch_folder().path() + QStringLiteral("/projekt"));
        QString error;
        if (!folder.create(&error) ||
            !folder.write_vehicle_file(
                QStringLiteral("WDVehicles_Stat_1.DAT"),
                {WindigipetProject::vehicle_line(QStringLiteral("V 200"), QStringLiteral("v200.png")),
                 WindigipetProject::vehicle_line(QStringLiteral("E 10"), QStringLiteral("e10.jpg"))},
                "\r\n", &error) ||
            !folder.add_picture(QStringLiteral("v200.png"), picture(QSize(200, 100), true), -1, &error) ||
            !folder.add_picture(QStringLiteral("e10.jpg"), picture(QSize(640, 480), false), -1, &error))
            std::abort();
        return folder;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_offscreen_application<QApplication>();
    // The settings file lives in the scratch folder, never the user's.
    qputenv("APPDATA", scratch_folder().path().toUtf8());
    if (!init_app_paths(nullptr) || !CONFIG_FILENAME.startsWith(scratch_folder().path()))
        std::abort();
    project();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_fuzz_file(CONFIG_FILENAME, fuzz_bytes(data, size));
    QString error;
    bool exists = false;
    ConfigDocument config = read_config_file(CONFIG_FILENAME, &error, &exists);
    FUZZ_CHECK(config.is_object());
    if (!text_member(config, "WdpProjekt").isEmpty())
        config["WdpProjekt"] = project().path().toStdString();
    const ConfigDocument as_read = config;

    // The pages in a window, in the main window's order: the board with its
    // stored layout, then the settings page, which fills its form.
    QMainWindow window;
    window.resize(1400, 900);
    auto *tabs = new QTabWidget(&window);
    window.setCentralWidget(tabs);
    auto *debug = new DebugWidget(config);
    auto *board = new ForsideWidget(config, debug);
    tabs->addTab(board, QStringLiteral("Forside"));
    board->restore_layout();
    FUZZ_CHECK(config == as_read); // the board never adds a key
    auto *settings = new SettingsWidget(config);
    tabs->addTab(settings, QStringLiteral("Indstillinger"));
    tabs->addTab(debug, QStringLiteral("Debug"));
    // The page rebuilds the picture index from the project folder, and only that.
    ConfigDocument expected = as_read;
    if (!text_member(as_read, "WdpProjekt").isEmpty())
        expected["lokomotiv_billeder"] = build_lokomotiv_billeder_map(project().path());
    FUZZ_CHECK(config == expected);

    // Shown and painted once, as the main window is at start-up, each page.
    window.show();
    settle_events();
    tabs->setCurrentWidget(settings);
    settle_events();

    // The layout save writes the whole document; it reads back as it was.
    board->save_layout();
    const ConfigDocument written = read_config_file(CONFIG_FILENAME, &error, &exists);
    FUZZ_CHECK(error.isEmpty());
    FUZZ_CHECK(written == config);
    settle_events();
    return 0;
}
