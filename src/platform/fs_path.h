#pragma once

#include <QString>

#include <filesystem>

// Conversions between Qt's paths and std::filesystem's, through UTF-8 so
// that every letter survives on every platform.
inline std::filesystem::path to_fs_path(const QString &path)
{
    return std::filesystem::u8path(path.toStdString());
}

inline QString from_fs_path(const std::filesystem::path &path)
{
    return QString::fromStdString(path.u8string());
}
