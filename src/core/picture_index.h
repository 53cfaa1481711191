#pragma once

#include "config_document.h"

#include <QString>

#include <cstddef>
#include <string>
#include <unordered_map>

// The locomotive picture index held in a hash for the board's look-ups. It
// gives exactly what a search of the settings document's lokomotiv_billeder
// gives, at a cost that does not grow with the index. It holds copies, so
// it is to be made again whenever the document's index is replaced.
class PictureIndex
{
public:
    PictureIndex() = default;
    // From a lokomotiv_billeder value; anything but an object gives no entries.
    explicit PictureIndex(const ConfigDocument &index);
    // From the settings document's lokomotiv_billeder member, if it has one.
    // For tests and fuzz targets: the board makes its index from the member itself, kept between rebuilds.
    static PictureIndex of_settings(const ConfigDocument &config);

    // The picture path for a locomotive number: as the row carries it, else
    // with its spaces (U+0020 only) removed. A number whose entry is no text,
    // or an empty one, counts as not found; empty when neither is found.
    QString picture_path(const QString &locomotive) const;

    std::size_t size() const { return paths.size(); }

private:
    // The text of the number's first entry, as the document's search finds it.
    QString _text_for(const QString &number) const;

    // Keys as the document stores them (UTF-8); a value that is no text is empty.
    std::unordered_map<std::string, std::string> paths;
};
