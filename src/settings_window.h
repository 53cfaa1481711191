#pragma once

#include "config_document.h"

#include <QDialog>

// The settings page under the "Indstillinger" tab.
class SettingsWidget : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsWidget(ConfigDocument &config);

private:
    ConfigDocument &config;
};
