/*
 * Copies the members of a settings object into a hash, then answers each picture look-up with at
 * most two probes, turning the queried number into UTF-8 to match the stored keys.
 */
#include "picture_index.h"

PictureIndex::PictureIndex(const ConfigDocument &index)
{
    if (!index.is_object())
        return;
    paths.reserve(index.size());
    // The document's search finds a key's first entry, so the first one stays.
    for (auto it = index.begin(); it != index.end(); ++it)
        paths.emplace(it.key(), it->is_string() ? it->get_ref<const std::string &>() : std::string());
}

PictureIndex PictureIndex::of_settings(const ConfigDocument &config)
{
    const ConfigDocument *index = find_member(config, config_keys::lokomotiv_billeder.name);
    return index ? PictureIndex(*index) : PictureIndex();
}

QString PictureIndex::_text_for(const QString &number) const
{
    const auto found = paths.find(number.toStdString());
    return found == paths.end() ? QString() : QString::fromStdString(found->second);
}

QString PictureIndex::picture_path(const QString &locomotive) const
{
    QString path = _text_for(locomotive);
    // An entry with empty text leads here too: if "MZ 1401" gives no path, "MZ1401" is tried; a
    // number without spaces just misses again.
    if (path.isEmpty() && !locomotive.isEmpty()) {
        QString compact = locomotive;
        compact.remove(QLatin1Char(' '));
        path = _text_for(compact);
    }
    return path;
}
