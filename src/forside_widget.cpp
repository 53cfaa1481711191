#include "forside_widget.h"

ForsideWidget::ForsideWidget(ConfigDocument &config, DebugWidget *debug_widget)
    : QWidget(nullptr), config(config), debug_widget(debug_widget)
{
}

void ForsideWidget::restore_layout() {}

void ForsideWidget::save_layout() {}

void ForsideWidget::update_from_debug(const RowMap &) {}

void ForsideWidget::update_view_tables() {}
