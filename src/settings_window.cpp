/*
 * Makes a parentless dialog that refers to the caller's document, which must outlive it.
 */
#include "settings_window.h"

SettingsWidget::SettingsWidget(ConfigDocument &config) : QDialog(nullptr), config(config) {}
