#pragma once

#include "config_document.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <unordered_map>

// The vehicle data files of a Windigipet project and the locomotive picture
// index read from them. Qt Core only.

// Windows compares file names without regard to letter case; elsewhere case counts.
#ifdef _WIN32
constexpr bool file_names_ignore_case = true;
#else
constexpr bool file_names_ignore_case = false;
#endif

// Whether a directory entry's name is that of a vehicle data file,
// WDVehicles_Stat_*.DAT, where * is any run of characters, also none.
// With ignore_case, letters are compared by their upper-case forms, one
// character at a time, as the Windows file system compares names.
bool is_vehicle_data_file_name(const QString &name, bool ignore_case = file_names_ignore_case);

// The full path of a locomotive picture: the project folder, "Lokbilder" and
// the picture's file name joined and normalised lexically by this platform's
// rules (an absolute picture name stands for itself), with forward slashes.
QString lokomotiv_billede_path(const QString &wdp_folder, const QString &picture_name);

// The index as it is being built. The document's own lookup of a key goes
// through every key before it, which made a file of 10,000 locomotives take
// a quarter of a second; here each number's place is looked up in a hash.
class IndexBuilder
{
public:
    // Fills `index`, an empty object.
    explicit IndexBuilder(ConfigDocument &index) : entries(index.get_ref<ConfigDocument::object_t &>()) {}

    // Room for `more` numbers besides those already there.
    void reserve(std::size_t more);
    // An existing number keeps its place and takes the new path.
    void set(std::string number, std::string path);

private:
    // The object's keys and values as the vector they are kept in.
    ConfigDocument::object_t::Container &entries;
    std::unordered_map<std::string, std::size_t> place;
};

// No vehicle data file larger than this is read, nor more than the second
// bound of all the files of one index together.
constexpr qint64 max_vehicle_file_bytes = 16LL * 1024 * 1024;
constexpr qint64 max_vehicle_files_bytes = 64LL * 1024 * 1024;

// What the vehicle data files of one index may still take. A file larger
// than max_vehicle_file_bytes is passed over; the first file that would take
// the total past max_vehicle_files_bytes is passed over, and so is every
// file after it.
class VehicleFileBudget
{
public:
    // Whether a file of `size` bytes may be read.
    bool admit(qint64 size);
    // The most that the file admitted last may turn out to hold.
    qint64 room_for_file() const;
    // Counts the bytes read from an admitted file.
    void spend(qint64 bytes) { total += bytes; }

private:
    qint64 total = 0;
    bool full = false;
};

// Adds the lines of one vehicle data file to the index: locomotive number
// (4th field) to picture path (from the 20th field), the later line winning.
// Never fails: a file that cannot be read is reported on standard error, and
// the whole lines read before a failure still count. A file beyond the
// budget is passed over with a line on standard error, and nothing of it is read.
void read_vehicle_file(const QString &file_path, const QString &wdp_folder, IndexBuilder &index,
                       VehicleFileBudget &budget);
