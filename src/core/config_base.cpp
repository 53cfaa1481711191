/*
 * Holds both paths, empty until init_app_paths sets them.
 */
#include "config_base.h"

QString APP_DIR;
QString CONFIG_FILENAME;
