/*
 * The board takes over each row map it is handed and rebuilds its tables from the latest one
 * later, in one queued call.
 */
#pragma once

#include "config_document.h"
#include "row_map.h"

#include <QWidget>

class DebugWidget;

// The station board under the "Forside" tab.
class ForsideWidget : public QWidget
{
    Q_OBJECT

public:
    ForsideWidget(ConfigDocument &config, DebugWidget *debug_widget);

    void restore_layout();
    void save_layout();

public slots:
    void update_from_debug(const RowMap &row_data);
    void update_view_tables();

private:
    ConfigDocument &config;
    DebugWidget *debug_widget = nullptr;
};
